// Drives Debian's chromium through the DevTools protocol (no downloaded browser, no npm
// package): opens the dashboard page, collects console errors, waits until the dashboard is
// connected, takes a screenshot, clicks "Putting", then changes the default units in Settings
// and saves them. Every step waits for what the browser itself reports (WebSocket handshake and
// frames, HTTP answers, animation frames), so a slow machine only makes it slower; one alarm
// bounds the whole run.
// node --experimental-websocket drive.mjs <url> <output-folder>
// Writes <output-folder>/summary.json, dashboard.png and saved.png; exits 0 when every step passed.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [url, out] = process.argv.slice(2);
const alarmMs = 240000;  // the whole run
const stepMs = 90000;    // one condition
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const profile = mkdtempSync(join(tmpdir(), "wrenfold-chromium-"));
const chromium = spawn("/usr/bin/chromium", [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--enable-unsafe-swiftshader", "--use-angle=swiftshader", `--user-data-dir=${profile}`,
  "--window-size=1024,768", "--remote-debugging-port=0", "about:blank",
], { stdio: "ignore" });

const launched = Date.now();
const summary = { steps: [], stepEndMs: [], consoleErrors: [], firstFrameMs: null, failure: null };
let finished = false;
let devtools = null;  // the page's DevTools connection, once open
const finish = (code) => {
  if (finished) return;
  finished = true;
  writeFileSync(join(out, "summary.json"), JSON.stringify(summary, null, 1));
  // Closing through DevTools ends chromium's helper processes too; SIGKILL if it does not.
  const kill = setTimeout(() => chromium.kill("SIGKILL"), 10000);
  const done = () => {
    clearTimeout(kill);
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    console.log(`closed ${Date.now() - launched} ms after launch`);
    process.exit(code);
  };
  if (chromium.exitCode !== null || chromium.signalCode !== null) return done();
  chromium.once("exit", done);
  if (devtools?.readyState === WebSocket.OPEN) devtools.send(JSON.stringify({ id: 0, method: "Browser.close" }));
  else chromium.kill("SIGKILL");
};
const fail = (why) => {
  summary.failure = why;
  finish(1);
};
setTimeout(() => fail(`the whole run took over ${alarmMs / 1000} s`), alarmMs);
process.on("unhandledRejection", (e) => fail(String(e?.stack ?? e)));
chromium.on("exit", () => { if (!finished) fail("chromium ended"); });

// Polls `test` until it gives a true value; fails the run after `stepMs`.
const waitFor = async (what, test) => {
  const deadline = Date.now() + stepMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) {
      fail(`waited ${stepMs / 1000} s for ${what}`);
      await new Promise(() => {});
    }
    await sleep(50);
  }
};

const port = await waitFor("chromium's DevTools port", () => {
  const file = join(profile, "DevToolsActivePort");
  return existsSync(file) && readFileSync(file, "utf8").split("\n")[0];
});
const page = await waitFor("chromium's page", async () => {
  try {
    const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    return targets.find((t) => t.type === "page");
  } catch {
    return null;
  }
});

const ws = new WebSocket(page.webSocketDebuggerUrl);
await new Promise((r, j) => { ws.addEventListener("open", r); ws.addEventListener("error", j); });
devtools = ws;
let nextId = 1;
const pending = new Map();
// What the page did on the network: HTTP answers (method, path, status, finished) and WebSocket
// handshakes and sent frames.
const requests = new Map();
const sockets = { opened: [], sent: [] };
ws.addEventListener("message", (e) => {
  const msg = JSON.parse(e.data);
  if (msg.id && pending.has(msg.id)) {
    pending.get(msg.id)(msg);
    pending.delete(msg.id);
    return;
  }
  const p = msg.params;
  switch (msg.method) {
    case "Runtime.consoleAPICalled":
      if (p.type === "error") summary.consoleErrors.push(p.args.map((a) => a.value ?? a.description ?? "").join(" "));
      break;
    case "Runtime.exceptionThrown":
      summary.consoleErrors.push(p.exceptionDetails.exception?.description ?? p.exceptionDetails.text);
      break;
    case "Log.entryAdded":
      // The browser asks for /favicon.ico on its own (the page names no icon); that 404 is not the page's.
      if (p.entry.level === "error" && !(p.entry.source === "network" && p.entry.url?.endsWith("/favicon.ico")))
        summary.consoleErrors.push(`${p.entry.text} ${p.entry.url ?? ""}`);
      break;
    case "Network.requestWillBeSent":
      requests.set(p.requestId, { method: p.request.method, path: new URL(p.request.url).pathname, status: 0, done: false });
      break;
    case "Network.responseReceived":
      if (requests.has(p.requestId)) requests.get(p.requestId).status = p.response.status;
      break;
    case "Network.loadingFinished":
      if (requests.has(p.requestId)) requests.get(p.requestId).done = true;
      break;
    case "Network.webSocketHandshakeResponseReceived":
      if (p.response.status === 101) sockets.opened.push(p.requestId);
      break;
    case "Network.webSocketFrameSent":
      sockets.sent.push(p.response.payloadData);
      break;
  }
});
const send = (method, params = {}) => new Promise((resolve) => {
  const id = nextId++;
  pending.set(id, resolve);
  ws.send(JSON.stringify({ id, method, params }));
});
const evaluate = async (expression) =>
  (await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true })).result?.result?.value;
// Resolves after the page has drawn `n` more animation frames (the dashboard draws one per frame).
const frames = (n) => evaluate(`new Promise((r) => { let k = ${n}; const f = () => (--k <= 0 ? r(true) : requestAnimationFrame(f)); requestAnimationFrame(f); })`);
const answered = (method, path, after = 0) =>
  [...requests.values()].slice(after).some((r) => r.method === method && r.path === path && r.done && r.status >= 200 && r.status < 300);
// ImGui sees the pointer move, the press and the release in separate frames.
const click = async (x, y) => {
  await send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
  await frames(3);
  await send("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", clickCount: 1 });
  await frames(3);
  await send("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", clickCount: 1 });
  await frames(3);
};
const screenshot = async (name) => {
  const shot = await send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(out, name), Buffer.from(shot.result.data, "base64"));
};
const step = (name) => {
  summary.steps.push(name);
  summary.stepEndMs.push(Date.now() - launched);
};

await send("Runtime.enable");
await send("Log.enable");
await send("Page.enable");
await send("Network.enable");
await send("Emulation.setDeviceMetricsOverride", { width: 1024, height: 768, deviceScaleFactor: 1, mobile: false });
const started = Date.now();
await send("Page.navigate", { url });
await waitFor("the dashboard to start", () => evaluate("window.wasmBindings !== undefined"));
await frames(1);
summary.firstFrameMs = Date.now() - started;
step("started");

// Connected: the WebSocket is open and the first answers (settings, status) arrived.
await waitFor("the WebSocket to /vnp", () => sockets.opened.length > 0);
await waitFor("the settings and the status", () => answered("GET", "/api/settings") && answered("GET", "/api/status"));
await frames(5);
await screenshot("dashboard.png");
step("connected");

await click(324, 14);  // "Putting"
await waitFor("the mode change on the WebSocket", () => sockets.sent.some((f) => f.includes('"cmd":"mode","mode":"putting"')));
step("putting");

await click(175, 15);  // the "Settings" tab
await click(200, 85);  // the "Default Units" drop-down
await click(200, 130); // its second item, "Metric"
const before = requests.size;
await click(75, 54);   // the global "Save"
await waitFor("the settings to be saved", () => answered("POST", "/api/settings", before));
await frames(5);
await screenshot("saved.png");
step("saved");
finish(0);

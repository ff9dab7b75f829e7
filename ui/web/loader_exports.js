// The loader's module interface, appended to emscripten's output: the default export
// initialises the module from its location and starts the dashboard in the page's canvas.
const wrenfoldCanvas = () => document.getElementById("the_canvas_id");

export default async function init(moduleUrl) {
  const location = new URL(moduleUrl, document.baseURI).href;
  return createWrenfoldUi({
    canvas: wrenfoldCanvas(),
    locateFile: (path) => (path.endsWith(".wasm") ? location : path),
  });
}

// Initialises from module bytes already loaded.
export function initSync(bytes) {
  return createWrenfoldUi({ canvas: wrenfoldCanvas(), wasmBinary: bytes });
}

// The module's main entry; init already runs it.
export function main(module) {
  return module.callMain ? module.callMain([]) : undefined;
}

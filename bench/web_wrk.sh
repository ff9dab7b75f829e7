#!/usr/bin/env bash
# GET /api/status under load on the real program: starts `wrenfold --headless` with a
# temporary configuration (one web server on 127.0.0.1) and runs wrk against it.
#   bench/web_wrk.sh [build-dir] [connections] [seconds]
# Needs wrk (scripts/setup installs it). Prints wrk's report; expect no socket errors and no
# non-2xx answers.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-ci/native}"
connections="${2:-50}"
seconds="${3:-10}"
binary="$build/app/wrenfold"
[ -x "$binary" ] || { echo "no program at $binary (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup installs it)" >&2; exit 1; }

dir="$(mktemp -d)"
# A free port outside the kernel's range for outgoing connections, one of which could take it
# before the program binds it.
port="$(python3 - <<'PY'
import random, socket
low, high = map(int, open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
ports = list(range(1025, low)) + list(range(high + 1, 65536)) or list(range(1025, 65536))
random.shuffle(ports)
for p in ports:
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", p))
        except OSError:
            continue
        print(p)
        break
PY
)"
cat > "$dir/config.toml" <<TOML
[webserver.0]
name = "Web Server"
bind = "127.0.0.1:$port"
TOML

"$binary" --headless --config "$dir/config.toml" > "$dir/output.txt" 2>&1 &
pid=$!
cleanup() { kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

for _ in $(seq 100); do
  grep -q "web server listening on 127.0.0.1:$port" "$dir/output.txt" && break
  sleep 0.05
done
grep -q "web server listening" "$dir/output.txt" || { cat "$dir/output.txt" >&2; exit 1; }

wrk -t2 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port/api/status"

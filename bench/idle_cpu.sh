#!/usr/bin/env bash
# Idle cost of the headless program running the system actor, one mock launch monitor and
# one random club source: CPU time used over a quiet interval, as a share of one core.
#
# Usage: bench/idle_cpu.sh [path-to-wrenfold] [seconds]   (defaults: build-run/app/wrenfold, 20)
# Measures from 3 s after start, so the mock monitor is armed and waits for its first shot
# (at about 33 s); with more than 30 seconds the interval includes that shot.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build-run/app/wrenfold}"
seconds="${2:-20}"
if [ ! -x "$binary" ]; then
    echo "idle_cpu: no program at $binary (build it with scripts/run, or pass its path)" >&2
    exit 2
fi

work="$(mktemp -d)"
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/config.toml" <<'TOML'
default_units = "imperial"

[mock_monitor.0]
name = "Mock"

[random_club.0]
name = "Clubs"
TOML

"$binary" --headless --config "$work/config.toml" >"$work/log.txt" 2>&1 &
pid=$!
sleep 3

# CPU time of every thread of the process in nanoseconds (the scheduler's own count, finer
# than the clock ticks of /proc/<pid>/stat).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }'; }
start_cpu="$(cpu_ns)"
start_ns="$(date +%s%N)"
sleep "$seconds"
end_cpu="$(cpu_ns)"
end_ns="$(date +%s%N)"

awk -v c="$((end_cpu - start_cpu))" -v ns="$((end_ns - start_ns))" 'BEGIN {
    cpu = c / 1e9; wall = ns / 1e9;
    printf "idle CPU: %.3f s over %.1f s = %.3f %% of one core\n", cpu, wall, 100 * cpu / wall
}'
grep -c "starting actor" "$work/log.txt" | xargs -I{} echo "actors started besides the system actor: {}"

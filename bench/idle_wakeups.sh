#!/usr/bin/env bash
# Wake-ups of the idle program: the real program, headless, with a GSPro link (a GSPro on
# 127.0.0.1 that reads what it gets), a Mevo armed against the Mevo simulator, and an R10 and a
# Square Golf Omni connected through a fake BlueZ on a private D-Bus (bench/idle_peers hosts
# all the peers). Once everything is connected, counts each thread's voluntary context
# switches (/proc/<pid>/task/*/status) over the interval and prints them per second, per
# thread and summed. An idle program should wake only for its peers' heartbeats.
#
# Usage: bench/idle_wakeups.sh [build-dir] [seconds]   (defaults: build-ci/native, 30)
# The build folder must hold app/wrenfold and bench/idle_peers (a build with the tests on).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-ci/native}"
seconds="${2:-30}"
binary="$build/app/wrenfold"
peers_binary="$build/bench/idle_peers"
for f in "$binary" "$peers_binary"; do
    if [ ! -x "$f" ]; then
        echo "idle_wakeups: no program at $f (build the wrenfold and idle_peers targets)" >&2
        exit 2
    fi
done

work="$(mktemp -d)"
pid=""
peers_pid=""
cleanup() {
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    if [ -n "$peers_pid" ]; then
        exec {peers_in}>&- 2>/dev/null || true
        kill -TERM "$peers_pid" 2>/dev/null || true
        wait "$peers_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The peers serve until their standard input closes: hold it open on a pipe of our own.
mkfifo "$work/peers.in"
"$peers_binary" <"$work/peers.in" >"$work/peers.out" 2>"$work/peers.err" &
peers_pid=$!
exec {peers_in}>"$work/peers.in"
for _ in $(seq 100); do
    grep -q '^GSPRO=' "$work/peers.out" 2>/dev/null && break
    if ! kill -0 "$peers_pid" 2>/dev/null; then cat "$work/peers.err" >&2; exit 1; fi
    sleep 0.1
done
value() { sed -n "s/^$1=//p" "$work/peers.out"; }
dbus="$(value DBUS_SYSTEM_BUS_ADDRESS)"
mevo="$(value MEVO)"
gspro="$(value GSPRO)"
if [ -z "$dbus" ] || [ -z "$mevo" ] || [ -z "$gspro" ]; then
    echo "idle_wakeups: the peers did not start" >&2
    cat "$work/peers.err" >&2
    exit 1
fi

cat >"$work/config.toml" <<TOML
[gspro.0]
name = "GSPro"
address = "$gspro"

[mevo.0]
name = "Mevo"
address = "$mevo"

[r10.0]
name = "R10"

[square.0]
name = "Square"
TOML

DBUS_SYSTEM_BUS_ADDRESS="$dbus" WRENFOLD_LOG="wrenfold=info" \
    "$binary" --headless --config "$work/config.toml" >"$work/log.txt" 2>&1 &
pid=$!

# Connected and armed: each line once. The R10's search scans for its full 10 s first.
ready=(
    "gspro bridge: connected to"
    "armed -- mode="
    "armed \u2014 waiting for shots"
    "square.*armed with"
)
deadline=$((SECONDS + 90))
for line in "${ready[@]}"; do
    pattern="$(printf '%b' "$line")"
    until grep -q -- "$pattern" "$work/log.txt"; do
        if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "idle_wakeups: not everything connected (waiting for \"$pattern\"); the program's log:" >&2
            cat "$work/log.txt" >&2
            exit 1
        fi
        sleep 0.2
    done
done
sleep 2  # let the last session settle

# "tid comm switches" for every thread of the program.
sample() {
    for task in /proc/"$pid"/task/*; do
        local tid="${task##*/}" comm switches
        comm="$(cat "$task/comm" 2>/dev/null)" || continue
        switches="$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$task/status" 2>/dev/null)" || continue
        [ -n "$switches" ] && printf '%s\t%s\t%s\n' "$tid" "$comm" "$switches"
    done
}
sample >"$work/before"
start_ns="$(date +%s%N)"
sleep "$seconds"
sample >"$work/after"
end_ns="$(date +%s%N)"

echo "voluntary context switches per second over $(awk -v ns="$((end_ns - start_ns))" 'BEGIN { printf "%.1f", ns / 1e9 }') s, idle and connected:"
awk -F'\t' -v ns="$((end_ns - start_ns))" '
    NR == FNR { before[$1] = $3; next }
    {
        rate = ($3 - ($1 in before ? before[$1] : 0)) / (ns / 1e9);
        printf "  %-16s %7s %8.2f/s\n", $2, $1, rate;
        sum += rate
    }
    END { printf "  %-16s %7s %8.2f/s\n", "sum", "", sum }
' "$work/before" "$work/after"

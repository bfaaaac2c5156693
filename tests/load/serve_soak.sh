#!/usr/bin/env bash
# The long run of `gaugebench serve`: the example panel served with its engine running (started by
# the page's own API, as `bench --serve` starts it) and three frame streams read all the while, the
# server's resident memory sampled at an interval. The figures must level off: a server that grows
# by a few kilobytes a minute runs out within days of being left open.
#
# Usage: tests/load/serve_soak.sh [MINUTES [SECONDS_BETWEEN_SAMPLES]]   (default 30 and 30)
# Prints "minute rss_kB" lines, then the growth over the second half of the run. Run it from the
# source tree after building the host build; it stops by itself and ends what it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
minutes=${1:-30}
every=${2:-30}
work=$(mktemp -d)
server_pid=
readers=()

finish() {
    for pid in "${readers[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# scripts/gaugebench runs the program with exec, so this process is the server (or its emulator).
"$root/scripts/gaugebench" serve --port 0 >"$work/out" 2>"$work/err" &
server_pid=$!
port=
for _ in $(seq 1 120); do
    port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/out")
    [ -n "$port" ] && break
    sleep 1
done
[ -n "$port" ] || { echo "serve did not start:" >&2; cat "$work/err" >&2; exit 1; }
url="http://127.0.0.1:$port"

click() { # gauge x y
    curl -sf -X POST --data '' "$url/api/mouse?gauge=$1&x=$2&y=$3&action=click" >/dev/null
}
# A start from cold, as the README tells a person to do it.
click Master_Switches 30 50
click Master_Switches 120 50
click Fuel_Switch 20 75
click Quadrant 95 10
click Quadrant 38 60
for _ in 1 2 3 4; do
    click Magneto_Switch 80 40
    sleep 0.3
done

# Three pages' streams: the window shown at two scales and the flap window.
for query in "scale=1" "scale=2" "scale=1&window=02"; do
    curl -sN --max-time $((minutes * 60 + 60)) "$url/api/stream?$query" >/dev/null &
    readers+=($!)
done

rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$server_pid/status"; }
samples=$((minutes * 60 / every))
first=
half=
for i in $(seq 0 "$samples"); do
    [ "$i" -gt 0 ] && sleep "$every"
    kill -0 "$server_pid" 2>/dev/null || { echo "serve ended:" >&2; cat "$work/err" >&2; exit 1; }
    now=$(rss)
    printf '%s %s\n' "$(awk "BEGIN { printf \"%.1f\", $i * $every / 60 }")" "$now"
    [ -z "$first" ] && first=$now
    [ "$i" -eq $((samples / 2)) ] && half=$now
done
tick=$(curl -sf "$url/api/state?after=1000000000" | sed -n 's/.*"tick":\([0-9]*\).*/\1/p')
rpm=$(curl -sf "$url/api/readings" | grep -o '"name":"Engine speed"[^}]*"value":[0-9.]*' | sed 's/.*"value"://')
echo "first $first kB, half-way $half kB, last $now kB; panel updates $tick, engine at ${rpm:-?} rpm"
echo "growth over the second half: $(((now - half) * 60 / (minutes * 60 - samples / 2 * every) )) kB a minute"

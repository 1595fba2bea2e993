#!/usr/bin/env bash
# System calls per daemon call: the gateway's system calls, counted by `strace -f -c`,
# over COUNT tools/call kavra_status calls to a demo daemon on a free loopback port,
# less those of a run that makes one call (start-up, initialize, loading libcurl), per
# call. The same for the floors, bench_bare_post and bench_curl_post.
#
#   bench/syscalls.sh [COUNT]            serial mode (default COUNT 1000)
#   KAVRA_MCP_CONCURRENCY=4 bench/syscalls.sh
#   PACED=1 bench/syscalls.sh            one line at a time, each after the last answer
#
# The gateway's input is written whole before it starts, so reading it costs next to
# nothing per call (and in concurrent mode calls overlap); with PACED=1 it is written one
# line at a time, each after the answer to the last, as an interactive client does.
#
# Installs strace and what the build needs, and builds the programs it runs in
# $BENCH_BUILD_DIR (default build-bench, as bench/run.sh). Prints the calls per daemon
# call and the system calls that make them up, largest first.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-1000}
build=${BENCH_BUILD_DIR:-build-bench}
scripts/install-deps.sh bench >&2
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" kavra-mcp kavra-demo-daemon bench_bare_post bench_curl_post >/dev/null

tmp=$(mktemp -d)
daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/src/demo_daemon/kavra-demo-daemon" --port 0 --port-file "$tmp/port" &
daemon_pid=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
port=$(cat "$tmp/port")
url="http://127.0.0.1:$port/v1/rpc-json"

# One input of N calls after initialize.
input() {
  echo '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"syscalls","version":"1"}}}'
  for ((i = 1; i <= $1; i++)); do
    echo '{"jsonrpc":"2.0","id":'"$i"',"method":"tools/call","params":{"name":"kavra_status","arguments":{}}}'
  done
}

# strace's summary as "NAME CALLS" lines.
counted() {
  awk '$NF != "total" && $1 ~ /^[0-9.]+$/ && NF >= 5 { print $NF, $4 }' "$1"
}

# Per call: the difference of two summaries divided by the number of calls between them.
per_call() {
  local name=$1 one=$2 many=$3 calls=$4
  awk -v name="$name" -v calls="$calls" '
    FNR == NR { base[$1] = $2; next }
    { d = $2 - base[$1]; if (d > 0) { diff[$1] = d; total += d } }
    END {
      printf "%s: %.1f system calls per call\n", name, total / calls
      n = 0
      for (s in diff) order[n++] = s
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (diff[order[j]] > diff[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
      for (i = 0; i < n; i++) printf "  %-16s %6.2f\n", order[i], diff[order[i]] / calls
    }' <(counted "$one") <(counted "$many")
}

gateway_env=(env -i PATH="$PATH" KAVRA_DAEMON_PORT="$port")
[ -n "${KAVRA_MCP_CONCURRENCY:-}" ] && gateway_env+=(KAVRA_MCP_CONCURRENCY="$KAVRA_MCP_CONCURRENCY")
# Writes the input one line at a time, each once the answer to the last is in.
paced() {
  local line answer
  coproc gateway { "${gateway_env[@]}" strace -f -c -o "$1" "$build/src/gateway/kavra-mcp"; }
  while IFS= read -r line; do
    printf '%s\n' "$line" >&"${gateway[1]}"
    IFS= read -r answer <&"${gateway[0]}"
    printf '%s\n' "$answer"
  done
  exec {gateway[1]}>&-
  wait "$gateway_PID"
}

for n in 1 $((count + 1)); do
  input "$n" > "$tmp/in.$n"
  if [ -n "${PACED:-}" ]; then
    paced "$tmp/gateway.$n" < "$tmp/in.$n" > "$tmp/out.$n"
  else
    "${gateway_env[@]}" strace -f -c -o "$tmp/gateway.$n" "$build/src/gateway/kavra-mcp" < "$tmp/in.$n" > "$tmp/out.$n"
  fi
  answers=$(grep -c '"text":"kavra_status returned status ready."' "$tmp/out.$n" || true)
  [ "$answers" -eq "$n" ] || { echo "syscalls: $answers of $n calls answered" >&2; exit 1; }
done
per_call "kavra-mcp tools/call kavra_status${KAVRA_MCP_CONCURRENCY:+ (KAVRA_MCP_CONCURRENCY=$KAVRA_MCP_CONCURRENCY)}${PACED:+ (paced)}" \
  "$tmp/gateway.1" "$tmp/gateway.$((count + 1))" "$count"

for floor in bare_post curl_post; do
  for n in 1 $((count + 1)); do
    strace -f -c -o "$tmp/$floor.$n" "$build/bench/bench_$floor" "$url" system.get_status '{}' "$n" > /dev/null
  done
  per_call "bench_$floor" "$tmp/$floor.1" "$tmp/$floor.$((count + 1))" "$count"
done

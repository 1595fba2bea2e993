#!/usr/bin/env bash
# Runs every benchmark and writes bench/RESULTS.md:
#   1. builds kavra-mcp, the demo daemon and the benchmark programs (Release, build-bench);
#   2. json_bench: the JSON layer against Node's JSON.parse / JSON.stringify;
#   3. process_bench: start-up, round trips, tool calls, large results, idle, growth, each
#      against a floor measured in the same run (demo daemons on free loopback ports).
#
#   bench/run.sh            full run (a few minutes)
#   bench/run.sh --quick    smoke run with small counts (does not touch RESULTS.md)
#
# System calls per daemon call (strace -f -c over a thousand calls, serial or
# concurrent mode, with the floors): bench/syscalls.sh. To compare two builds of the
# gateway side by side, run build-bench/bench/process_bench --calls-only with
# --gateway= of each in turn, a few times, with `uptime` before each.
#
# BENCH_BUILD_DIR overrides the build directory. Everything after a line
# "<!-- notes -->" in RESULTS.md is kept from one run to the next.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh bench >&2
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" kavra-mcp kavra-demo-daemon json_bench process_bench bench_line_echo bench_curl_post bench_bare_post

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //' || true)
mem=$(awk '/MemTotal/ {printf "%.0f GB", $2 / 1e6}' /proc/meminfo)
os=$( (. /etc/os-release && echo "$PRETTY_NAME") 2>/dev/null || uname -s)
machine="${cpu:-unknown CPU}, $(nproc) cores, $mem RAM, $os, Linux $(uname -r) $(uname -m), $(g++ -dumpfullversion 2>/dev/null | sed 's/^/g++ /'), Node $(node --version 2>/dev/null || echo missing)"
source_rev=$(git -C . describe --always --dirty 2>/dev/null || echo unknown)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "machine: $machine"
echo "load average before: $load_before"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

json_args=()
process_args=(--out="$tmp/process.md")
if ((quick)); then
  json_args+=(--mb=4 --rounds=1 --reps=3)
  process_args+=(--quick --sizes=1,4)
fi

"$build/bench/json_bench" "${json_args[@]}" | tee "$tmp/json.txt"
echo
"$build/bench/process_bench" "${process_args[@]}"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

if ((quick)); then
  exit 0
fi

notes=""
if [ -f bench/RESULTS.md ]; then
  notes=$(sed -n '/^<!-- notes -->$/,$p' bench/RESULTS.md)
fi
{
  echo "# Benchmark results"
  echo
  echo "Command: \`bench/run.sh\` (from the repository root; Release build in \`$build\`)."
  echo
  echo "Source: $source_rev. Machine: $machine."
  echo "Run: $(date -u '+%Y-%m-%d %H:%M UTC'); load average before $load_before, after $load_after."
  echo
  echo "MB is 10^6 bytes throughout. Figures are medians over repeated runs; every ratio is"
  echo "against a floor measured in the same run, floor and subject alternating."
  echo
  echo "## JSON layer (json_bench)"
  echo
  sed -n '/^| figure/,$p' "$tmp/json.txt"
  echo
  echo "Document: $(grep -m1 '^document:' "$tmp/json.txt" | sed 's/^document: //'), built by"
  echo "the demo daemon's synthetic transcript generator (\`src/demo_daemon/synthetic.cpp\`) with"
  echo "word timings and an embedding per segment (segment objects with floats, short texts with"
  echo "escapes and non-ASCII characters, nested arrays of word timings). Parse includes freeing"
  echo "the value; Node's figures are \`JSON.parse(text)\` and \`JSON.stringify(value)\` alone."
  echo
  echo "## Whole process (process_bench)"
  echo
  cat "$tmp/process.md"
  echo
  if [ -n "$notes" ]; then
    echo "$notes"
  else
    echo "<!-- notes -->"
  fi
} > bench/RESULTS.md
echo "wrote bench/RESULTS.md"

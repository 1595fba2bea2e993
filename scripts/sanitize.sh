#!/usr/bin/env bash
# The whole test suite under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (unit tests, end-to-end cases, fuzz corpus replays, the MCP SDK client
# test), then a representative set of the end-to-end cases with kavra-mcp under valgrind
# memcheck.
#
#   scripts/sanitize.sh            both parts
#   scripts/sanitize.sh asan       the sanitizer build and its tests only
#   scripts/sanitize.sh memcheck   the end-to-end cases under valgrind only
#   MEMCHECK_CASES='*' scripts/sanitize.sh memcheck    every case under valgrind
#
# Build directories: $ASAN_BUILD_DIR (default build-asan) and $MEMCHECK_BUILD_DIR
# (default build-asan/memcheck, a plain Debug build: valgrind cannot run sanitized
# programs). Any sanitizer report, leak or memcheck error fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

part=${1:-all}
asan_build=${ASAN_BUILD_DIR:-build-asan}
memcheck_build=${MEMCHECK_BUILD_DIR:-build-asan/memcheck}

# mimalloc replaces operator new and delete in kavra-mcp; sanitizers and valgrind see
# only the system allocator, so these builds leave mimalloc out (KAVRA_MIMALLOC=OFF).
# -Wno-maybe-uninitialized: with -fsanitize=address g++ 12 reports uninitialised
# variables that are not (a known false positive). -O1 -g1: the usual level for
# sanitizers, with line tables for the reports; it compiles faster than -O2 -g.
run_asan() {
  cmake -S . -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRA_SANITIZE=ON \
    -DKAVRA_MIMALLOC=OFF -DKAVRA_BENCH=OFF -DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  cmake --build "$asan_build"
  if [ -f tests/node/package-lock.json ] && [ ! -d tests/node/node_modules ]; then
    (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
  fi
  # Every child process (kavra-mcp started by the end-to-end runner, the demo daemon)
  # inherits these. Peak memory is not judged under sanitizers (E2E_NO_RSS_LIMIT).
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  E2E_NO_RSS_LIMIT=1 \
    ctest --test-dir "$asan_build" --output-on-failure -j 2 --timeout 600
}

# The cases run under memcheck (file name patterns in tests/e2e/cases, tests/README.md
# says why these): every daemon fault, every large case, every concurrency case, and one
# case of each tool, resource and era path. The sanitizer run covers every case.
MEMCHECK_CASES=${MEMCHECK_CASES:-"fault_daemon_* daemon_failures tools_call_dead_port *large* concurrent_*
  batch_daemon_calls tools_call_every_daemon_tool modern_tools modern_resources initialize serial_cancellation_ignored"}

# End-to-end cases with kavra-mcp under valgrind's memcheck (the runner's --valgrind),
# each checking its exact output as in the plain run. The runner skips the cases that
# say no-valgrind (huge inputs and results, a time limit shorter than memcheck's
# slowdown) and those that set argv[0]. Two cases at a time, as ctest -j 2 would.
run_memcheck() {
  command -v valgrind >/dev/null || { echo "sanitize: valgrind is not installed" >&2; exit 1; }
  cmake -S . -B "$memcheck_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRA_MIMALLOC=OFF \
    -DKAVRA_BENCH=OFF >/dev/null
  cmake --build "$memcheck_build" --target kavra-mcp kavra-demo-daemon e2e_runner
  local patterns cases=() pattern
  set -f  # the patterns name case files, not files here
  patterns=($MEMCHECK_CASES)
  set +f
  for pattern in "${patterns[@]}"; do
    cases+=(tests/e2e/cases/$pattern.case)
  done
  printf '%s\n' "${cases[@]}" | sort -u | tr '\n' '\0' |
    xargs -0 -P 2 -n 1 "$memcheck_build/tests/e2e/e2e_runner" --valgrind \
      "$memcheck_build/src/gateway/kavra-mcp" "$memcheck_build/src/demo_daemon/kavra-demo-daemon"
}

case $part in
  asan) run_asan ;;
  memcheck) run_memcheck ;;
  all) run_asan; run_memcheck ;;
  *) echo "usage: scripts/sanitize.sh [asan|memcheck]" >&2; exit 2 ;;
esac

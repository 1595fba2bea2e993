#!/usr/bin/env bash
# The heavy legs, after scripts/test.sh: the whole suite under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, one session under valgrind memcheck, a
# short run of every fuzz target, the clang/libc++ build with its tests, the packages
# checked with lintian, installed and run, and the benchmarks built.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh heavy

leg() {
  local started=$SECONDS
  echo "== heavy: $*"
  "$@"
  echo "== heavy: $1 done in $((SECONDS - started)) s"
}

leg scripts/sanitize.sh
leg scripts/fuzz-smoke.sh "${FUZZ_SECONDS:-20}"
leg scripts/libcxx-build.sh
leg scripts/package-check.sh
# The benchmarks keep compiling; bench/run.sh runs them.
build=${BUILD_DIR:-build}
leg cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=ON -DKAVRA_WERROR=ON
leg cmake --build "$build"

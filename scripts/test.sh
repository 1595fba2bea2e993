#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: unit tests, the
# end-to-end cases against the real binary, and the MCP SDK client test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"

# The MCP SDK client test needs its pinned npm packages.
if [ -f tests/node/package-lock.json ]; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
fi

ctest --test-dir "$build" --output-on-failure -j 2

# The same suite under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer,
# one full session under valgrind memcheck, and a short run of every fuzz target.
scripts/sanitize.sh
scripts/fuzz-smoke.sh "${FUZZ_SECONDS:-20}"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests: unit tests, the end-to-end cases
# against the real binary, the fuzz corpus replays and the MCP SDK client tests. The
# heavy legs (sanitizers, valgrind, fuzzing, the clang/libc++ build, the packages) are
# scripts/heavy.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=OFF -DKAVRA_WERROR=ON >/dev/null
cmake --build "$build"

# The MCP SDK client tests need their pinned npm packages.
scripts/node-packages.sh

ctest --test-dir "$build" --output-on-failure -j 2

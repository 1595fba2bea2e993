#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, LeakSanitizer) into build-fuzz and runs each one for a bounded time,
# starting from its seed corpus fuzz/corpus/TARGET and dictionary fuzz/dict/TARGET.dict.
#
#   scripts/fuzz-smoke.sh [SECONDS [TARGET...]]
#
# SECONDS per target defaults to 30 (or $FUZZ_SECONDS); without TARGETs every target
# runs, one after another. Inputs the fuzzer finds go to a scratch directory
# (build-fuzz/fuzz-work/TARGET), never into the committed corpus. A crash, leak,
# timeout or broken property fails the script; its input is kept in
# build-fuzz/crashes/TARGET/ (replay it with build-fuzz/fuzz/fuzz_TARGET FILE, then add
# it under fuzz/regressions/TARGET/ once fixed).
#
# Needs clang 16 or later (std::expected on libstdc++ 12) and its runtime: on Debian 12
# the packages clang-19 and libclang-rt-19-dev. $FUZZ_CXX picks the compiler,
# $FUZZ_CXXFLAGS adds compile flags, $FUZZ_BUILD_DIR the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-30}}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD_DIR:-build-fuzz}

# The first clang that compiles C++23 std::expected and links libFuzzer.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
#include <expected>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t n) {
    std::expected<std::size_t, int> e(n);
    return static_cast<int>(*e) * 0;
}
EOF
cxx=""
for candidate in ${FUZZ_CXX:-} clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" >/dev/null || continue
  if "$candidate" -std=c++2b -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
    cxx=$(command -v "$candidate")
    break
  fi
done
if [ -z "$cxx" ]; then
  echo "fuzz-smoke: no clang++ with C++23 <expected> and libFuzzer (install clang-19 libclang-rt-19-dev)" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="${FUZZ_CXXFLAGS:-}" -DKAVRA_FUZZ=ON -DKAVRA_TESTS=OFF -DKAVRA_BENCH=OFF \
  -DKAVRA_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_targets

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    t=$(basename "$f" _fuzz.cpp)
    targets+=("$t")
  done
fi

failed=()
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  crashes="$build/crashes/$t"
  rm -rf "$work"
  mkdir -p "$work" "$crashes"
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -max_len=65536
        -print_final_stats=1 -artifact_prefix="$crashes/")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  corpus=("$work")
  [ -d "fuzz/corpus/$t" ] && corpus+=("fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && corpus+=("fuzz/regressions/$t")
  log="$build/fuzz-work/$t.log"
  echo "fuzz-smoke: $t for ${seconds}s"
  if "$build/fuzz/fuzz_$t" "${args[@]}" "${corpus[@]}" >"$log" 2>&1; then
    grep -E 'DONE|^Done [0-9]+ runs' "$log" | sed "s/^/  /" || true
  else
    echo "fuzz-smoke: $t FAILED; the input is in $crashes/, the log in $log" >&2
    grep -E -A30 '^==[0-9]+==|property does not hold|runtime error' "$log" | head -60 >&2 || tail -40 "$log" >&2
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz-smoke: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz-smoke: ${#targets[@]} target(s) ran clean for ${seconds}s each"

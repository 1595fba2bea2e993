#!/usr/bin/env bash
# Builds everything but the benchmarks with clang and libc++ (the toolchain of macOS) in
# build-libcxx and runs every test there.
#
#   scripts/libcxx-build.sh
#
# Debian's GoogleTest and cpp-httplib binaries are compiled for libstdc++, so this build
# compiles both from source: GoogleTest from /usr/src/googletest (package googletest),
# and cpp-httplib from its Debian source package, fetched with apt-get into the build
# directory through a private source list (the system's apt configuration is not
# touched). $LIBCXX_CXX picks the compiler (default clang++-19), $LIBCXX_BUILD_DIR the
# build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${LIBCXX_CXX:-clang++-19}
build=${LIBCXX_BUILD_DIR:-build-libcxx}
deps="$build/_deps"
mkdir -p "$deps"

# cpp-httplib as its authors ship it: one header with the implementation.
httplib_dir=$(find "$deps/apt-source" -maxdepth 2 -name httplib.h -printf '%h\n' 2>/dev/null | head -n 1 || true)
if [ -z "$httplib_dir" ]; then
  apt="$deps/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$deps/apt-source"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$apt/sources.list"
  apt_options=(-q -o Dir::Etc::SourceList="$PWD/$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o Dir::State::Lists="$PWD/$apt/lists" -o Dir::Cache="$PWD/$apt/cache"
               -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update >/dev/null
  (cd "$deps/apt-source" && apt-get "${apt_options[@]}" source cpp-httplib >/dev/null)
  httplib_dir=$(find "$deps/apt-source" -maxdepth 2 -name httplib.h -printf '%h\n' | head -n 1)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="${cxx/clang++/clang}" -DCMAKE_CXX_FLAGS="-stdlib=libc++" \
  -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++" \
  -DKAVRA_BENCH=OFF \
  -DKAVRA_GTEST_SOURCE_DIR=/usr/src/googletest -DKAVRA_HTTPLIB_DIR="$PWD/$httplib_dir" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j 2

#!/usr/bin/env bash
# Builds everything but the benchmarks with clang and libc++ (the toolchain of macOS) in
# build-libcxx and runs every test there.
#
#   scripts/libcxx-build.sh
#
# Debian's GoogleTest and cpp-httplib binaries are compiled for libstdc++, so this build
# compiles both from source: GoogleTest from /usr/src/googletest (package googletest),
# and cpp-httplib from its Debian source package, fetched with apt-get into the build
# directory. The source comes from the machine's configured apt sources (the deb entries
# of /etc/apt/sources.list and /etc/apt/sources.list.d, as deb-src entries, so a mirror
# or proxy the machine uses is used here too), through a private source list and
# package lists in the build directory: the system's apt configuration is not touched.
# $LIBCXX_CXX picks the compiler (default clang++-19), $LIBCXX_BUILD_DIR the build
# directory (relative to the top of the tree, or absolute).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh heavy

cxx=${LIBCXX_CXX:-clang++-19}
build=${LIBCXX_BUILD_DIR:-build-libcxx}
[[ "$build" == /* ]] || build=$PWD/$build
deps="$build/_deps"
mkdir -p "$deps"

# Writes into $1 a source list and a source parts folder with a deb-src entry for each
# configured deb or deb-src entry: one-line entries (sources.list, *.list) and deb822
# stanzas (*.sources).
derive_source_entries() {
  local list=$1/sources.list parts=$1/sources.list.d f
  rm -rf "$parts"
  mkdir -p "$parts"
  : >"$list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb(-src)?([[:space:]])/deb-src\2/p' "$f" >>"$list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         {
           n = split($0, lines, "\n"); out = ""; keep = 0
           for (i = 1; i <= n; i++) {
             if (lines[i] ~ /^Types:/) {
               if (lines[i] ~ /[[:space:]]deb(-src)?([[:space:]]|$)/) keep = 1
               lines[i] = "Types: deb-src"
             }
             out = out lines[i] (i < n ? "\n" : "")
           }
           if (keep) print out
         }' "$f" >"$parts/$(basename "$f")"
  done
}

# cpp-httplib as its authors ship it: one header with the implementation.
httplib_dir=$(find "$deps/apt-source" -maxdepth 2 -name httplib.h -printf '%h\n' 2>/dev/null | head -n 1 || true)
if [ -z "$httplib_dir" ]; then
  apt="$deps/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$deps/apt-source"
  derive_source_entries "$apt"
  apt_options=(-q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
               -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
               -o APT::Sandbox::User=root)
  # A configured repository without source packages fails its part of the update; the
  # others are enough as long as one of them has cpp-httplib.
  apt-get "${apt_options[@]}" update >"$apt/update.log" 2>&1 || true
  if ! (cd "$deps/apt-source" && apt-get "${apt_options[@]}" source cpp-httplib >"$apt/source.log" 2>&1); then
    echo "libcxx-build: cannot fetch the source of cpp-httplib through the configured apt sources" >&2
    cat "$apt/update.log" "$apt/source.log" >&2
    exit 1
  fi
  httplib_dir=$(find "$deps/apt-source" -maxdepth 2 -name httplib.h -printf '%h\n' | head -n 1)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="${cxx/clang++/clang}" -DCMAKE_CXX_FLAGS="-stdlib=libc++" \
  -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++" \
  -DKAVRA_BENCH=OFF -DKAVRA_WERROR=ON \
  -DKAVRA_GTEST_SOURCE_DIR=/usr/src/googletest -DKAVRA_HTTPLIB_DIR="$httplib_dir" >/dev/null
cmake --build "$build"
# The MCP SDK client tests need their pinned npm packages.
scripts/node-packages.sh
ctest --test-dir "$build" --output-on-failure -j 2

#!/usr/bin/env bash
# Installs the Debian packages that one use of the tree needs; installs only what is
# missing (as root, or through sudo).
#
#   scripts/install-deps.sh run     building kavra-mcp and the demo daemon
#   scripts/install-deps.sh bundle  ... and Node.js for the bundle's packer
#   scripts/install-deps.sh test    ... and the tests (GoogleTest, Node.js for the SDK clients)
#   scripts/install-deps.sh bench   ... and Google Benchmark and strace for the benchmarks
#   scripts/install-deps.sh heavy   ... and the heavy legs: sanitizers, valgrind, libFuzzer,
#                                   the clang/libc++ build, the packages, the benchmarks
set -euo pipefail

profile=${1:-test}
RUN=(
  g++ cmake ninja-build ccache pkg-config   # toolchain
  libcurl4-openssl-dev libfast-float-dev    # what kavra-mcp needs
  libmimalloc-dev                           # its allocator (optional)
  libcpp-httplib-dev                        # the demo daemon
)
TEST=(libgtest-dev curl ruby python3)      # curl: the e2e runner's self-tests; ruby, python3: the packaging tests
HEAVY=(
  clang-19 libclang-rt-19-dev               # libFuzzer, sanitizers
  libc++-19-dev libc++abi-19-dev googletest # the libc++ build (GoogleTest from source)
  dpkg-dev libssl-dev                       # the libc++ build fetches cpp-httplib's source
  valgrind                                  # memcheck
  file lintian                              # the package check
  libbenchmark-dev strace                   # the benchmarks, system calls per call
)
BENCH=(libbenchmark-dev strace)
case "$profile" in
  run) packages=("${RUN[@]}") ;;
  bundle) packages=("${RUN[@]}") ;;
  test) packages=("${RUN[@]}" "${TEST[@]}") ;;
  bench) packages=("${RUN[@]}" "${TEST[@]}" "${BENCH[@]}") ;;
  heavy) packages=("${RUN[@]}" "${TEST[@]}" "${HEAVY[@]}") ;;
  *) echo "usage: scripts/install-deps.sh run|bundle|test|bench|heavy" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# Node.js and npm run the MCP SDK client tests, the bundle's packer and the benchmarks'
# Node floors; an existing Node.js installation is kept.
if [ "$profile" != run ] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing kavra-mcp need.
# Idempotent: installs only what is missing (root, or sudo).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config     # toolchain
  libcurl4-openssl-dev                        # HTTP client (headers; loaded at the first daemon call)
  libidn2-dev                                 # international host names in daemon URLs
  libmimalloc-dev                             # process allocator
  libcpp-httplib-dev                          # demo daemon and test daemons
  libgtest-dev libbenchmark-dev               # tests and benchmarks
  clang-19 libclang-rt-19-dev valgrind        # fuzzing (libFuzzer) and memcheck
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# Node.js and npm run the MCP SDK client test; keep an existing Node.js installation.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

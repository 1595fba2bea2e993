#!/usr/bin/env bash
# Installs the pinned npm packages of the MCP SDK client tests (tests/node, from its
# package-lock.json) unless those installed are as new as the lock file. Does nothing
# when Node.js or npm is missing: ctest then leaves the SDK client tests out.
#
#   scripts/node-packages.sh
set -euo pipefail
cd "$(dirname "$0")/../tests/node"

command -v node >/dev/null && command -v npm >/dev/null || exit 0
# npm ci writes node_modules/.package-lock.json last.
[ node_modules/.package-lock.json -nt package-lock.json ] && exit 0
npm ci --no-audit --no-fund --loglevel=error

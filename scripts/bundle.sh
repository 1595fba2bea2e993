#!/usr/bin/env bash
# Makes the MCP Bundle kavra-mcp-VERSION-PLATFORM-ARCH.mcpb from a Release build, in the
# build directory: the gateway under server/, LICENSE, README.md and manifest.json,
# whose tools and prompts are the built gateway's own. The official packer
# (@anthropic-ai/mcpb, pinned by packaging/mcpb/package-lock.json, installed here with
# npm ci) validates the manifest and packs the bundle.
#
#   scripts/bundle.sh [BUILD_DIR]     (default: $BUILD_DIR or build)
#
# A build directory that is not configured yet is configured as a Release build. The
# target kavra_bundle runs this script after building kavra-mcp (KAVRA_BUNDLE_BUILT=1).
# With KAVRA_CODESIGN_IDENTITY set (macOS), the binary is signed with that identity.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "bundle: $*" >&2; exit 1; }
[ "${KAVRA_BUNDLE_BUILT:-}" = 1 ] || scripts/install-deps.sh bundle >&2
build=${1:-${BUILD_DIR:-build}}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=OFF >/dev/null
[ "${KAVRA_BUNDLE_BUILT:-}" = 1 ] || cmake --build "$build" --target kavra-mcp >/dev/null
settings="$build/packaging/mcpb/bundle.env"
[ -f "$settings" ] || fail "$settings is missing: configure $build again"
setting() { sed -n "s/^$1=//p" "$settings"; }
bundle=$(setting bundle)
binary=$(setting binary)
strip=$(setting strip)
build_type=$(setting build_type)
[ "$build_type" = Release ] || fail "$build is a $build_type build: a bundle is made from a Release build"

command -v node >/dev/null && command -v npm >/dev/null ||
  fail "node and npm not found: install them (scripts/install-deps.sh bundle)"
packer=packaging/mcpb
# npm ci writes node_modules/.package-lock.json last.
[ "$packer/node_modules/.package-lock.json" -nt "$packer/package-lock.json" ] ||
  (cd "$packer" && npm ci --no-audit --no-fund --loglevel=error)

stage="$build/mcpb/kavra-mcp"
rm -rf "$stage"
mkdir -p "$stage/server"
cp "$binary" "$stage/server/kavra-mcp"
[ -z "$strip" ] || "$strip" "$stage/server/kavra-mcp"
# A macOS release signs the binary for Gatekeeper (docs/bundle.md) after stripping it.
if [ -n "${KAVRA_CODESIGN_IDENTITY:-}" ]; then
  codesign --force --options runtime --timestamp --sign "$KAVRA_CODESIGN_IDENTITY" "$stage/server/kavra-mcp"
fi
cp LICENSE README.md "$stage/"
node "$packer/manifest.mjs" "$build/packaging/mcpb/manifest.json" "$stage/server/kavra-mcp" >"$stage/manifest.json"

mcpb="$packer/node_modules/.bin/mcpb"
packed() { "$@" >"$stage.log" 2>&1 || { cat "$stage.log" >&2; fail "$(basename "$1") $2 failed (above)"; }; }
packed "$mcpb" validate "$stage/manifest.json"
rm -f "$bundle"
packed "$mcpb" pack "$stage" "$bundle"
echo "$bundle"

#!/usr/bin/env bash
# Makes the release's source archive and the Homebrew formula that builds it:
# OUT/kavra-mcp-VERSION.tar.gz (git archive of HEAD, committed files only) and
# OUT/kavra-mcp.rb, from packaging/homebrew/kavra-mcp.rb.in with the version (from the
# project() line of CMakeLists.txt), the archive's URL and its SHA-256 filled in.
#
#   scripts/formula.sh [OUT]     (default: $BUILD_DIR or build)
#
# KAVRA_RELEASE_URL is where the release publishes the archive (the formula's url is
# KAVRA_RELEASE_URL/kavra-mcp-VERSION.tar.gz); KAVRA_HOMEPAGE is the project's page.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-${BUILD_DIR:-build}}
version=$(sed -n -E 's/^project\(kavra_mcp VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "formula: no version on the project() line of CMakeLists.txt" >&2; exit 1; }
homepage=${KAVRA_HOMEPAGE:-https://kavra-mcp.invalid}
release_url=${KAVRA_RELEASE_URL:-$homepage/releases/download/v$version}

mkdir -p "$out"
archive="$out/kavra-mcp-$version.tar.gz"
git archive --format=tar --prefix="kavra-mcp-$version/" HEAD | gzip -9n >"$archive"
sha256=$(sha256sum "$archive" | cut -d' ' -f1)
sed -e "s|@HOMEPAGE@|$homepage|" -e "s|@URL@|$release_url/kavra-mcp-$version.tar.gz|" -e "s|@SHA256@|$sha256|" \
  packaging/homebrew/kavra-mcp.rb.in >"$out/kavra-mcp.rb"
echo "$out/kavra-mcp.rb"
echo "$archive"

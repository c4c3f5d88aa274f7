#!/usr/bin/env bash
# Remakes the icon font of the interface from the published Bootstrap Icons package (npm):
# assets/font/bootstrap-icons.ttf (the package ships web fonts only; fontTools writes the same
# font as TrueType), assets/font/bootstrap-icons.json (glyph name -> the hexadecimal text of the
# glyph's UTF-8 bytes) and the package's licence. The results are committed; this is only needed
# to change them. Needs: npm, python3-fonttools.
set -euo pipefail

version=1.13.2
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/assets/font"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

(cd "$tmp" && npm pack --silent "bootstrap-icons@$version" > /dev/null && tar xzf "bootstrap-icons-$version.tgz")
pkg="$tmp/package"

/usr/bin/python3 - "$pkg" "$out" <<'PY'
import json, sys
from fontTools.ttLib import TTFont

pkg, out = sys.argv[1], sys.argv[2]
font = TTFont(f"{pkg}/font/fonts/bootstrap-icons.woff")
font.flavor = None
font.save(f"{out}/bootstrap-icons.ttf")

with open(f"{pkg}/font/bootstrap-icons.json") as f:
    names = json.load(f)
glyphs = {name: chr(code).encode("utf-8").hex() for name, code in sorted(names.items())}
with open(f"{out}/bootstrap-icons.json", "w") as f:
    json.dump(glyphs, f, indent=0, sort_keys=True)
    f.write("\n")
PY

{
  echo "assets/font/bootstrap-icons.ttf and assets/font/bootstrap-icons.json come from the npm"
  echo "package bootstrap-icons $version (the font turned from WOFF into TrueType, the name map"
  echo "into hexadecimal UTF-8 bytes). Its licence follows."
  echo
  cat "$pkg/LICENSE"
} > "$out/LICENSE-bootstrap-icons.txt"

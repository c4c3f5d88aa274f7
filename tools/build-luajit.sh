#!/usr/bin/env bash
# LuaJIT from Debian's source package, with string hashing seeded the same in every process so
# that table iteration order (and with it every replay) matches between processes.
set -euo pipefail

CACHE="${QVANE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qvane-deps}"
PREFIX="$CACHE/luajit"
if [ -f "$PREFIX/lib/libluajit-5.1.a" ] && [ -f "$PREFIX/include/luajit.h" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! apt-get source --print-uris luajit >/dev/null 2>&1; then
  echo "adding a deb-src entry for luajit"
  $SUDO tee /etc/apt/sources.list.d/qvane-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO apt-get update -qq
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --download-only luajit >/dev/null && dpkg-source -x --no-check ./*.dsc src >/dev/null)
make -C "$work/src" -j"$(nproc)" amalg BUILDMODE=static PREFIX="$PREFIX" \
  XCFLAGS="-DLUAJIT_SECURITY_PRNG=0" CFLAGS="-O2 -fPIC" >/dev/null
make -C "$work/src" install PREFIX="$PREFIX" >/dev/null
# Only the static library is linked, so the program carries this exact build.
rm -f "$PREFIX"/lib/libluajit-5.1.so*
ln -sfn "$PREFIX/include/luajit-2.1" "$PREFIX/include/luajit" 2>/dev/null || true
cp "$PREFIX"/include/luajit-2.1/*.h "$PREFIX/include/"
echo "LuaJIT built into $PREFIX"

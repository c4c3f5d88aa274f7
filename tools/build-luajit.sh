#!/usr/bin/env bash
# LuaJIT from Debian's source package, with string hashing seeded the same in every process so
# that table iteration order (and with it every replay) matches between processes, and with the
# patches of tools/luajit-patches/ (pattern matching and compiling counted by the instruction
# hook, a limit on the depth of the C stack). The build is stamped with a hash of this script and
# the patches: changing either rebuilds the cache once.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
CACHE="${QVANE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qvane-deps}"
PREFIX="$CACHE/luajit"
STAMP="$PREFIX/.qvane-build"
PATCHES=("$here"/luajit-patches/*.patch)
stamp="$(cat "$here/build-luajit.sh" "${PATCHES[@]}" | sha256sum | cut -d' ' -f1)"
built() {
  [ -f "$PREFIX/lib/libluajit-5.1.a" ] && [ -f "$PREFIX/include/luajit.h" ] &&
    [ "$(cat "$STAMP" 2>/dev/null)" = "$stamp" ]
}
if built; then exit 0; fi
# Several checkouts share the cache: one builds, the others wait for it and find it done.
mkdir -p "$CACHE"
exec 9>"$CACHE/.luajit.lock"
flock 9
if built; then exit 0; fi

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
(cd "$work" && apt-get source -qq --download-only luajit >/dev/null 2>&1 && dpkg-source -x --no-check ./*.dsc src >/dev/null)
for p in "${PATCHES[@]}"; do
  patch -s -d "$work/src" -p1 --no-backup-if-mismatch <"$p"
done
# Built into a fresh folder and moved in place, so an interrupted build leaves no half cache.
stage="$CACHE/luajit.new"
rm -rf "$stage"
if ! make -C "$work/src" -j"${JOBS:-4}" amalg BUILDMODE=static PREFIX="$PREFIX" \
     XCFLAGS="-DLUAJIT_SECURITY_PRNG=0" CFLAGS="-O2 -fPIC -ffp-contract=off -fexceptions" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
make -C "$work/src" install PREFIX="$PREFIX" DESTDIR="$stage" >/dev/null
rm -rf "$PREFIX.old"
if [ -d "$PREFIX" ]; then mv "$PREFIX" "$PREFIX.old"; fi
mv "$stage$PREFIX" "$PREFIX"
rm -rf "$stage" "$PREFIX.old"
# Only the static library is linked, so the program carries this exact build.
rm -f "$PREFIX"/lib/libluajit-5.1.so*
ln -sfn "$PREFIX/include/luajit-2.1" "$PREFIX/include/luajit" 2>/dev/null || true
cp "$PREFIX"/include/luajit-2.1/*.h "$PREFIX/include/"
echo "$stamp" >"$STAMP"
echo "LuaJIT built into $PREFIX"

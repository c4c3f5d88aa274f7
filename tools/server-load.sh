#!/usr/bin/env bash
# Starts the built ranking server on 127.0.0.1 with the example 2.1 packs in a fresh save
# directory and runs tools/server_load.cpp against it (200 clients, then 1,000).
#   tools/server-load.sh [build folder] [clients] [clients] [mean pause in ms]
# QVANE_SERVER_PASSWORD_COST is passed on (default here: interactive, the server's default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/server_load"
g++ -O2 -std=c++20 -I "$root/tests" "$root/tools/server_load.cpp" -o "$tool" -lsodium -lsqlite3 -lpthread
home="$(mktemp -d)"
log="$home/server.log"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
ulimit -n "$(ulimit -Hn)"
XDG_DATA_HOME="$home" QVANE_SERVER_ADDRESS=127.0.0.1 QVANE_SERVER_PORT=0 \
  QVANE_SERVER_PASSWORD_COST="${QVANE_SERVER_PASSWORD_COST:-interactive}" \
  "$build/qvane" --server --mount-pack-folder 21 "$root/examples/packs21" >"$log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  port="$(grep -o 'listening on.*' "$log" | awk -F'\t' '{print $3}' || true)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$log"; exit 1; }
"$tool" "$port" "$home/qvane/server/server.db" "${2:-200}" "${3:-1000}" "${4:-1000}"

#!/usr/bin/env bash
# Serves one 20 MB video with the built server's web API (HTTP and HTTPS) and with nginx
# (Debian's nginx-light) on this machine, and compares them with tools/web_load.cpp: the file
# whole and by 1 MiB ranges, to 1 and to 50 concurrent clients. Plain HTTP is held to the
# target (a quarter of nginx's throughput); HTTPS is measured beside it.
#   tools/web-bench.sh [build folder] [seconds per run]
#   taskset -c 10-13 tools/web-bench.sh build 5    (everything on those cores only)
# Both servers send from several threads (nginx's "auto" workers; our sending threads, one per
# core the server may run on), and the clients share those cores, so the figures for 50 clients
# depend on how many cores are idle: run it on a quiet machine (the load average is printed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-5}"
tool="$build/web_load"
g++ -O2 -std=c++20 "$root/tools/web_load.cpp" -o "$tool" -lssl -lcrypto -lpthread
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nginx_http="$(free_port)"
nginx_https="$(free_port)"
home="$(mktemp -d)"
log="$home/server.log"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -f "$home/nginx.pid" ] && kill "$(cat "$home/nginx.pid")" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/qvane/server/replays/ab" "$home/www"
head -c $((20 << 20)) /dev/urandom > "$home/qvane/server/replays/ab/ab12.mp4"
head -c 100 /dev/urandom > "$home/qvane/server/replays/ab/ab12"
cp "$home/qvane/server/replays/ab/ab12.mp4" "$home/www/video.mp4"
chmod a+rx "$home" "$home/www" && chmod a+r "$home/www/video.mp4"  # for the nginx workers
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -keyout "$home/key.pem" -out "$home/cert.pem" >/dev/null 2>&1
cat > "$home/nginx.conf" <<CONF
worker_processes auto;
pid $home/nginx.pid;
error_log $home/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:$nginx_http; root $home/www; }
  server { listen 127.0.0.1:$nginx_https ssl; ssl_certificate $home/cert.pem; ssl_certificate_key $home/key.pem; root $home/www; }
}
CONF
/usr/sbin/nginx -c "$home/nginx.conf"
XDG_DATA_HOME="$home" QVANE_SERVER_ADDRESS=127.0.0.1 QVANE_SERVER_PORT=0 QVANE_CONSOLE_PORT=0 \
  QVANE_WEB_ADDRESS=127.0.0.1 QVANE_WEB_PORT=0 QVANE_WEB_PLAIN_PORT=0 TLS_KEY="$home/key.pem" TLS_CERT="$home/cert.pem" \
  "$build/qvane" --server --web --mount-pack-folder 21 "$root/examples/packs21" >"$log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q 'Done compressing all packs' "$log" && break
  sleep 0.1
done
http="$(grep -o 'listening for http on.*' "$log" | awk -F'\t' '{print $3}')"
https="$(grep -o 'listening for https on.*' "$log" | awk -F'\t' '{print $3}')"
[ -n "$http" ] && [ -n "$https" ] || { cat "$log"; exit 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$tool" "$seconds" --target=0.25 \
  nginx=http://127.0.0.1:$nginx_http/video.mp4 qvane=http://127.0.0.1:$http/get_video/ab12
"$tool" "$seconds" \
  nginx-tls=https://127.0.0.1:$nginx_https/video.mp4 qvane-tls=https://127.0.0.1:$https/get_video/ab12
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/bin/bash
# Downloads a pack with the keyboard alone under a virtual X server (run through xvfb-run):
# ui_download.sh <qvane> <source dir> <save home> <output dir>. The program's own web API
# (HTTPS, a certificate made here for 127.0.0.1) serves, from a data folder of its own, a pack
# the client does not have, through a proxy that paces the answers; the client is pointed at
# the proxy by its settings and trusts that certificate. The download button opens the pack browser, the pack's details show its level,
# its download runs (recorded as video in the output dir, for its bar), and the installed pack,
# chosen in the level select, is played until the walls end the attempt.
set -u
QVANE=$1 SRC=$2 HOME_DIR=$3 OUT=$4
source "$(dirname "$0")/keys.sh"

# The server's pack: the quick-death fixture with a large file, which a proxy in front of the
# server passes on at 4 MB/s, so that the download lasts about two seconds.
SERVED=$OUT/served
mkdir -p "$SERVED/packs21" "$OUT/server_home"
cp -r "$SRC/tests/fixtures/packs21/quick_death" "$SERVED/packs21/"
head -c $((8 << 20)) /dev/urandom > "$SERVED/packs21/quick_death/padding.bin"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$OUT/key.pem" -out "$OUT/cert.pem" > /dev/null 2>&1
SLOG=$OUT/server.log
(cd "$SRC" && XDG_DATA_HOME=$OUT/server_home QVANE_SERVER_ADDRESS=127.0.0.1 QVANE_SERVER_PORT=0 QVANE_CONSOLE_PORT=0 \
  QVANE_WEB_ADDRESS=127.0.0.1 QVANE_WEB_PORT=0 QVANE_WEB_PLAIN_PORT=0 QVANE_SERVER_PASSWORD_COST=min \
  TLS_KEY=$OUT/key.pem TLS_CERT=$OUT/cert.pem \
  exec "$QVANE" --server --web --mount-pack-folder 21 "$SERVED/packs21") > "$SLOG" 2>&1 &
SPID=$!
PROXY_PID=
stop_server() {
  [ -n "$PROXY_PID" ] && kill -TERM $PROXY_PID
  kill -TERM $SPID
  wait $SPID
  note "server $?"
}
wait_until 30 log_count_at_least "Done compressing all packs" 1 "$SLOG" || { stop_server; exit 0; }
port_of() { grep -a "listening for $1 on" "$SLOG" | head -1 | awk -F'\t' '{print $NF}'; }
HTTPS_PORT=$(port_of https) HTTP_PORT=$(port_of http)
python3 "$(dirname "$0")/slow_proxy.py" "$HTTPS_PORT" $((4 << 20)) > "$OUT/proxy.port" &
PROXY_PID=$!
wait_until 10 test -s "$OUT/proxy.port" || { stop_server; exit 0; }

mkdir -p "$HOME_DIR/qvane/config"
printf '{"server_url": "127.0.0.1", "server_https_api_port": %s, "server_http_api_port": %s}\n' \
  "$(cat "$OUT/proxy.port")" "$HTTP_PORT" > "$HOME_DIR/qvane/config/default.json"
export QVANE_CA_FILE=$OUT/cert.pem
start_client || { stop_server; exit 0; }

# Steps that a repeated press cannot lead astray (a second press stays where the first led): the
# gear (up with nothing selected), the search field, the download button.
press Up Up Right Right Right Return
# The level select behind it dimmed (its white pack boxes gone), the entry's white name and
# icons shown.
wait_until 20 screen_shows browser 300-5000 230 255 230 255 230 255 || { stop_client; stop_server; exit 0; }
# The search field, the listed pack's details button; its details show the level with the
# thumbnail drawn from the server's preview data (its pivot colour, cyan).
press Down Down Down Return
wait_until 15 screen_shows details 50 0 40 190 230 235 255
# Their search field, their close button; then the pack's download button; the download
# recorded at 20 frames a second.
press Up Up Right Right Return
press Right Right
ffmpeg -loglevel error -y -f x11grab -framerate 20 -video_size 1280x720 -i "$DISPLAY" -t 25 -c:v ffv1 -flush_packets 1 "$OUT/download.mkv" &
FPID=$!
wait_until 10 test -s "$OUT/download.mkv"
press Return
# Installed, the pack joins the level select, which shows its levels.
wait_for "Processed request for 'preview_data_21_quick_death'" 1 "$LOG"
sleep 0.3  # a few more frames after the install, for the recording
kill -INT $FPID
wait $FPID
shot installed
# The browser's search field and close button; then, from the download button, down to the
# pack column and right to the levels of the pack shown, the new one: its level, selected with
# it, starts.
press Up Up Right Right Return
wait_level_select_drawn
press Down Right Return
wait_for "Opened screen	game" 1 "$LOG"
wait_until 30 has_score qvfixtures_qvane_tests_A_Quick_Death_1
shot dead
press Escape
wait_for "Opened screen	levelselect" 2 "$LOG"
stop_client
stop_server

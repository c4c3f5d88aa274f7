# Helpers of the keyboard-only scripts (sourced; run under xvfb-run): the client started on the
# example packs in a save home of its own, its window found and focused, keys pressed on it, and
# waits that poll the program's log or files against a deadline.
# Needs QVANE, SRC, HOME_DIR and OUT set; writes OUT/script.log (every wait that timed out).
export XDG_DATA_HOME=$HOME_DIR ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11
mkdir -p "$HOME_DIR/qvane" "$OUT"
: >> "$OUT/script.log"
MOUNTS=()
for v in 192 20 21; do MOUNTS+=(--mount-pack-folder $v "$SRC/examples/packs$v"); done

# Held long enough for a slow frame to see it (key repeat polls the held state once a frame),
# and released before the repeat delay.
press() { for k in "$@"; do xdotool keydown "$k"; sleep 0.25; xdotool keyup "$k"; sleep 0.35; done; }
shot() { ffmpeg -loglevel error -y -f x11grab -video_size 1280x720 -i "$DISPLAY" -frames:v 1 "$OUT/$1.png"; }
note() { echo "$*" >> "$OUT/script.log"; }

# Polls a command until it succeeds (at most the given seconds).
wait_until() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    "$@" && return 0
    sleep 0.1
  done
  "$@" && return 0
  note "timed out waiting for: $*"
  return 1
}
log_count_at_least() {
  local n
  n=$(grep -c -- "$1" "$3" 2>/dev/null)
  [ "${n:-0}" -ge "$2" ]
}
# Waits until the log holds the line at least n times (at most 20 s).
wait_for() { wait_until 20 log_count_at_least "$1" "$2" "$3"; }

# Starts the client (extra arguments after the mounts), waits for the level select and focuses
# its window. Sets PID and LOG.
start_client() {
  LOG=$OUT/qvane.log
  (cd "$SRC" && exec "$QVANE" "${MOUNTS[@]}" "$@") > "$LOG" 2>&1 &
  PID=$!
  wait_for "Opened screen	levelselect" 1 "$LOG" || return 1
  local w=""
  for _ in $(seq 100); do
    w=$(xdotool search --pid $PID 2>/dev/null | tail -1)
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || w=$(xdotool search --name "." | tail -1)
  xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
  wait_level_select_drawn
}
# Waits until the level select is on screen, undimmed (its white pack boxes): the frames after a
# screen change can be long, and a key pressed and released within one is never seen.
wait_level_select_drawn() { wait_until 20 screen_shows level_select 30000 230 255 230 255 230 255; }
# Ends the client the way a window manager would and notes its exit code.
stop_client() {
  kill -TERM $PID
  wait $PID
  note "client $?"
}
# True once the profile database holds a score for the pack (any pack for "*"), at least n of
# them when n is given.
has_score() {
  python3 - "$HOME_DIR/qvane/profiles/default.db" "$1" "${2:-1}" <<'PY' 2>/dev/null
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
pack = sys.argv[2]
n = db.execute("SELECT count(*) FROM scores WHERE pack = ? OR ? = '*'", (pack, pack)).fetchone()[0]
sys.exit(0 if n >= int(sys.argv[3]) else 1)
PY
}
# Pixels of a screenshot within an RGB box: count_pixels <png> <r lo> <r hi> <g lo> <g hi> <b lo> <b hi>.
count_pixels() {
  ffmpeg -loglevel error -i "$1" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
bounds = [int(v) for v in sys.argv[1:]]
px = sys.stdin.buffer.read()
# Each channel as bytes of 0 or 1 (inside its range or not); their product per pixel counts.
masks = [int.from_bytes(px[c::3].translate(bytes(int(bounds[2 * c] <= v <= bounds[2 * c + 1]) for v in range(256))), "little")
         for c in range(3)]
print((masks[0] & masks[1] & masks[2]).bit_count())' "${@:2}"
}
# True once a screenshot (named by the first argument) has more than n pixels in the box (and at
# most m, with "n-m").
screen_shows() {
  local name=$1 range=$2; shift 2
  local n=${range%-*} m=${range#*-} got
  [ "$m" = "$range" ] && m=999999999
  shot "$name" || return 1
  got=$(count_pixels "$OUT/$name.png" "$@")
  [ "$got" -gt "$n" ] && [ "$got" -le "$m" ]
}

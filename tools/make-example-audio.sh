#!/usr/bin/env bash
# Remakes the music and sounds of the example packs under examples/ with sox (Ogg Vorbis, mono).
# Each music is a short loop: a melody over a bass line and a kick on every beat.
# The results are committed; this is only needed to change them.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
ex="$root/examples"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rate=22050

# track OUT WAVE GAIN BEAT_SECONDS NOTE... : notes one after the other, each one beat long;
# "-" is a rest, NOTE:N holds the note for N beats.
track() {
  local out="$1" wave="$2" gain="$3" beat="$4"; shift 4
  local parts=() i=0
  for n in "$@"; do
    local name="${n%%:*}" beats=1
    [[ "$n" == *:* ]] && beats="${n##*:}"
    local len; len="$(awk "BEGIN{print $beat*$beats}")"
    local f="$tmp/$(basename "$out").$i.wav"
    if [ "$name" = "-" ]; then
      sox -q -n -r $rate -c 1 -b 16 "$f" trim 0 "$len"
    else
      sox -q -n -r $rate -c 1 -b 16 "$f" synth "$len" "$wave" "$name" gain "$gain" \
        fade q 0.004 "$len" "$(awk "BEGIN{print $len*0.5}")"
    fi
    parts+=("$f"); i=$((i + 1))
  done
  sox -q "${parts[@]}" "$out"
}

# kicks OUT BEAT_SECONDS COUNT : a kick drum on every beat.
kicks() {
  local out="$1" beat="$2" count="$3"
  sox -q -n -r $rate -c 1 -b 16 "$tmp/kick.wav" synth 0.12 sine 110-40 gain -3 fade q 0 0.12 0.1
  sox -q -n -r $rate -c 1 -b 16 "$tmp/kickpad.wav" trim 0 "$(awk "BEGIN{print $beat-0.12}")"
  local parts=()
  for _ in $(seq "$count"); do parts+=("$tmp/kick.wav" "$tmp/kickpad.wav"); done
  sox -q "${parts[@]}" "$out"
}

# music OUT BEAT_SECONDS "MELODY" "BASS" : mixes melody, bass and kicks into an Ogg file.
music() {
  local out="$1" beat="$2" melody="$3" bass="$4"
  # shellcheck disable=SC2086
  track "$tmp/melody.wav" square -18 "$beat" $melody
  # shellcheck disable=SC2086
  track "$tmp/bass.wav" triangle -10 "$beat" $bass
  local beats; beats="$(awk "BEGIN{printf \"%d\", $(soxi -D "$tmp/melody.wav")/$beat + 0.5}")"
  kicks "$tmp/kicks.wav" "$beat" "$beats"
  sox -q -m "$tmp/melody.wav" "$tmp/bass.wav" "$tmp/kicks.wav" "$tmp/mix.wav" norm -3
  mkdir -p "$(dirname "$out")"
  sox -q "$tmp/mix.wav" -C 1 "$out"
}

# sound OUT SOX-SYNTH-ARGS... : one short pack sound.
sound() {
  local out="$1"; shift
  mkdir -p "$(dirname "$out")"
  sox -q -n -r 44100 -c 1 -b 16 "$tmp/s.wav" "$@"
  sox -q "$tmp/s.wav" -C 3 "$out"
}

p192="$ex/packs192/qv_basics192"
music "$p192/Music/pulse192.ogg" 0.25 \
  "E5 G5 A5 G5 E5 D5 E5:2 C5 D5 E5 D5 C5 A4 C5:2 E5 G5 A5 B5 A5 G5 E5:2 D5 C5 D5 E5 D5 C5 A4:2" \
  "A2:4 A2:4 F2:4 F2:4 C3:4 C3:4 G2:4 G2:4"
sound "$p192/Sounds/chime.ogg" synth 0.4 pluck E6 pluck B6 remix - gain -6 fade q 0 0.4 0.3

p20="$ex/packs20/qv_basics20"
music "$p20/Music/drift20.ogg" 0.3 \
  "D5 F5 A5 F5 D5 C5 D5:2 A4 C5 D5 C5 A4 G4 A4:2 D5 F5 A5 C6 A5 F5 D5:2 E5 F5 E5 C5 A4 G4 A4:2" \
  "D2:4 D2:4 A#1:4 A#1:4 F2:4 F2:4 C2:4 C2:4"
sound "$p20/Sounds/tick.ogg" synth 0.05 square 2600 gain -14 fade q 0 0.05 0.03

p21c="$ex/packs21/qv_core21"
music "$p21c/Music/core21.ogg" 0.22 \
  "C5 E5 G5 E5 C5 E5 G5:2 B4 D5 G5 D5 B4 D5 G5:2 A4 C5 E5 C5 A4 C5 E5:2 F4 A4 C5 A4 G4 B4 D5:2" \
  "C2:4 C2:4 G1:4 G1:4 A1:4 A1:4 F1:4 G1:4"
sound "$p21c/Sounds/blip.ogg" synth 0.08 sine 1500-2500 gain -6 fade q 0 0.08 0.05

p21s="$ex/packs21/qv_showcase21"
music "$p21s/Music/showcase21.ogg" 0.2 \
  "G5 D5 B4 D5 G5 A5 B5:2 A5 E5 C5 E5 A5 B5 C6:2 B5 G5 E5 G5 B5 A5 G5:2 F#5 D5 A4 D5 F#5 E5 D5:2" \
  "G2:4 G2:4 A2:4 A2:4 E2:4 E2:4 D2:4 D2:4"
sound "$p21s/Sounds/whoosh.ogg" synth 0.3 pinknoise sinc 800-4000 norm -6 fade h 0.08 0.3 0.15
sound "$p21s/Sounds/ding.ogg" synth 0.5 pluck A5 pluck E6 remix - gain -6 fade q 0 0.5 0.35

for f in $(find "$ex" -name '*.ogg'); do
  [ "$(soxi -t "$f")" = vorbis ] || { echo "not Ogg Vorbis: $f" >&2; exit 1; }
done
echo "example pack audio written under $ex"

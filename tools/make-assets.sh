#!/usr/bin/env bash
# Remakes the program's built-in assets under assets/: the images (drawn by make_images.py), the two
# fonts (subsets of the DejaVu fonts of Debian's fonts-dejavu-core) and the game sounds (synthesised
# with sox). The results are committed; this is only needed to change them.
# Needs: python3, sox with Ogg Vorbis, fonts-dejavu-core, python3-fonttools (for the subsets).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
assets="$root/assets"
mkdir -p "$assets/image" "$assets/font" "$assets/audio"

# --- images -------------------------------------------------------------------------------------
python3 "$root/tools/make_images.py" "$assets/image"

# --- fonts --------------------------------------------------------------------------------------
# imagine.ttf: the message font of the 1.92 and 2.0 games; OpenSquare-Regular.ttf: the 2.1 one.
# Both keep Latin (with Latin-1 and Extended-A), Greek, Cyrillic and general punctuation, which
# is what pack texts use; everything else is dropped to keep the files small.
dejavu=/usr/share/fonts/truetype/dejavu
unicodes="U+0020-007E,U+00A0-017F,U+0370-03FF,U+0400-04FF,U+2010-2027,U+2030-205E,U+20AC,U+2122,U+FFFD"
subset() {
  /usr/bin/python3 -m fontTools.subset "$1" --output-file="$2" --unicodes="$unicodes" \
    --layout-features='*' --name-IDs='*' --name-legacy --name-languages='*' --notdef-outline \
    --no-hinting --desubroutinize
}
subset "$dejavu/DejaVuSansMono-Bold.ttf" "$assets/font/imagine.ttf"
subset "$dejavu/DejaVuSans.ttf" "$assets/font/OpenSquare-Regular.ttf"
for name in imagine OpenSquare-Regular; do
  {
    echo "assets/font/$name.ttf is a subset (fewer characters, no hinting) of a font of the"
    echo "DejaVu family, as shipped by Debian's package fonts-dejavu-core; the font keeps its own"
    echo "internal name. Its licence follows."
    echo
    cat /usr/share/doc/fonts-dejavu-core/copyright
  } > "$assets/font/LICENSE-$name.txt"
done

# --- sounds -------------------------------------------------------------------------------------
# Short mono Ogg Vorbis clips, each its own shape so that they are told apart by ear.
out="$assets/audio"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rate=44100
enc=(-C 3)

# note NAME FREQUENCY-OR-SWEEP SECONDS [WAVE] [GAIN] : one synthesised tone with a short fade.
note() {
  local file="$1" freq="$2" len="$3" wave="${4:-sine}" gain="${5:--6}"
  sox -q -n -r "$rate" -c 1 -b 16 "$file" synth "$len" "$wave" "$freq" gain "$gain" \
    fade q 0.005 "$len" "$(awk "BEGIN{print $len*0.4}")"
}
# seq OUT PARTS... : the parts one after the other.
seq_join() { local outfile="$1"; shift; sox -q "$@" "$outfile"; }
ogg() { sox -q "$1" "${enc[@]}" "$2"; }

# click.ogg: a dry square tick (menu and side-change beep).
note "$tmp/click.wav" 1800 0.03 square -12; ogg "$tmp/click.wav" "$out/click.ogg"
# select.ogg: a plucked A5.
sox -q -n -r $rate -c 1 -b 16 "$tmp/select.wav" synth 0.18 pluck A5 gain -4 fade q 0 0.18 0.12
ogg "$tmp/select.wav" "$out/select.ogg"
# go.ogg: a rising sweep.
note "$tmp/go.wav" 300-1200 0.25 sine -6; ogg "$tmp/go.wav" "$out/go.ogg"
# restart.ogg: down then up.
note "$tmp/r1.wav" 900-450 0.1 triangle -6; note "$tmp/r2.wav" 450-900 0.12 triangle -6
seq_join "$tmp/restart.wav" "$tmp/r1.wav" "$tmp/r2.wav"; ogg "$tmp/restart.wav" "$out/restart.ogg"
# increment.ogg: two notes up a fifth.
note "$tmp/i1.wav" 660 0.09 triangle -6; note "$tmp/i2.wav" 990 0.14 triangle -6
seq_join "$tmp/increment.wav" "$tmp/i1.wav" "$tmp/i2.wav"; ogg "$tmp/increment.wav" "$out/increment.ogg"
# level_up.ogg: a major arpeggio.
note "$tmp/l1.wav" 523 0.08 square -14; note "$tmp/l2.wav" 659 0.08 square -14
note "$tmp/l3.wav" 784 0.08 square -14; note "$tmp/l4.wav" 1047 0.2 square -14
seq_join "$tmp/level_up.wav" "$tmp/l1.wav" "$tmp/l2.wav" "$tmp/l3.wav" "$tmp/l4.wav"
ogg "$tmp/level_up.wav" "$out/level_up.ogg"
# swap.ogg: a band-passed noise whoosh.
sox -q -n -r $rate -c 1 -b 16 "$tmp/swap.wav" synth 0.22 pinknoise gain -8 \
  sinc 600-3000 norm -6 fade h 0.05 0.22 0.12
ogg "$tmp/swap.wav" "$out/swap.ogg"
# swap_blip.ogg: a short high ping (the swap is ready again).
note "$tmp/swap_blip.wav" 2200 0.06 sine -8; ogg "$tmp/swap_blip.wav" "$out/swap_blip.ogg"
# death.ogg: a noise crash with a falling tone under it.
sox -q -n -r $rate -c 1 -b 16 "$tmp/d1.wav" synth 0.5 brownnoise gain -4 fade q 0 0.5 0.45
note "$tmp/d2.wav" 400-60 0.5 sawtooth -10
sox -q -m "$tmp/d1.wav" "$tmp/d2.wav" "$tmp/death.wav"; ogg "$tmp/death.wav" "$out/death.ogg"
# game_over.ogg: three falling notes.
note "$tmp/g1.wav" 392 0.16 triangle -6; note "$tmp/g2.wav" 311 0.16 triangle -6
note "$tmp/g3.wav" 196 0.4 triangle -6
seq_join "$tmp/game_over.wav" "$tmp/g1.wav" "$tmp/g2.wav" "$tmp/g3.wav"
ogg "$tmp/game_over.wav" "$out/game_over.ogg"
# error.ogg: two low buzzes.
note "$tmp/e1.wav" 150 0.09 square -14
sox -q -n -r $rate -c 1 -b 16 "$tmp/gap.wav" trim 0 0.05
seq_join "$tmp/error.wav" "$tmp/e1.wav" "$tmp/gap.wav" "$tmp/e1.wav"; ogg "$tmp/error.wav" "$out/error.ogg"
# difficulty_mult_up.ogg / difficulty_mult_down.ogg: short glides.
note "$tmp/dmu.wav" 500-800 0.12 sine -6; ogg "$tmp/dmu.wav" "$out/difficulty_mult_up.ogg"
note "$tmp/dmd.wav" 800-500 0.12 sine -6; ogg "$tmp/dmd.wav" "$out/difficulty_mult_down.ogg"
# personal_best.ogg: a small fanfare.
note "$tmp/p1.wav" 523 0.1 square -14; note "$tmp/p2.wav" 523 0.1 square -14
note "$tmp/p3.wav" 784 0.35 square -14
seq_join "$tmp/personal_best.wav" "$tmp/p1.wav" "$tmp/p2.wav" "$tmp/p3.wav"
ogg "$tmp/personal_best.wav" "$out/personal_best.ogg"
# quor_vane.ogg: the title jingle, a chord that rings out.
sox -q -n -r $rate -c 1 -b 16 "$tmp/quor_vane.wav" synth 0.9 pluck C4 pluck E4 pluck G4 pluck C5 \
  remix - gain -8 fade q 0 0.9 0.5
ogg "$tmp/quor_vane.wav" "$out/quor_vane.ogg"

for f in "$out"/*.ogg; do
  [ "$(soxi -t "$f")" = vorbis ] || { echo "not Ogg Vorbis: $f" >&2; exit 1; }
done
echo "built-in assets written under $assets"

#!/bin/sh
# Fuzzes the legacy JSON reader with libFuzzer under ASan and UBSan for a bounded time.
# Usage: tools/fuzz-json.sh [runs (default 1000000)] [max seconds (default 600)]
# Needs clang with libFuzzer (Debian: clang, libclang-rt-dev / the clang package's runtime).
# Not part of `make test`: run it by hand or in a scheduled job.
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-1000000}
SECONDS_MAX=${2:-600}
BUILD=${FUZZ_BUILD:-build-fuzz}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: the fuzz target needs clang with libFuzzer" >&2
  exit 2
fi
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVANE_FUZZ=ON
fi
cmake --build "$BUILD" --target json_parser_fuzz -j "${JOBS:-4}"
CORPUS="$BUILD/fuzz-corpus/json_parser"
mkdir -p "$CORPUS"
cp fuzz/corpus/json/* "$CORPUS"/
# Deeply nested input is the interesting case for a recursive reader: allow long inputs.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$BUILD/fuzz/json_parser_fuzz" -runs="$RUNS" -max_total_time="$SECONDS_MAX" \
  -max_len=65536 -dict=fuzz/json.dict -print_final_stats=1 "$CORPUS"

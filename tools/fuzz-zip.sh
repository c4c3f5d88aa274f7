#!/usr/bin/env bash
# Builds the ZIP extractor fuzzer with clang (build-fuzz/) and runs it for a bounded number of
# inputs, 1000000 unless given: tools/fuzz-zip.sh [runs]. Exits non-zero on the first crash,
# leak, sanitizer report, write outside the target or unchecked entry.
set -euo pipefail
RUNS=${1:-1000000}
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVANE_FUZZ=ON
fi
cmake --build "$BUILD" --target zip_fuzz -j "${JOBS:-4}"
CORPUS="$BUILD/fuzz-corpus/zip"
mkdir -p "$CORPUS"
cp -n fuzz/corpus/zip/* "$CORPUS"/
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "$BUILD/fuzz/zip_fuzz" -runs="$RUNS" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$CORPUS"

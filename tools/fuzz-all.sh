#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (every fuzz/*_fuzz.cpp, or the ones named) with clang under
# ASan and UBSan in build-fuzz/, and runs each for a bounded time on its seed corpus. Exits
# non-zero when a target crashes, leaks, hangs on an input or trips a sanitizer; the input that
# did it is kept under build-fuzz/fuzz-artifacts/.
#
#   tools/fuzz-all.sh [target...]
#
# FUZZ_SECONDS  time per target (default: 60, less when there are many targets, 15 at least)
# FUZZ_RUNS     most inputs per target (default: no limit but the time)
# FUZZ_BUILD    build folder (default build-fuzz); JOBS parallel compile jobs (default 4)
#
# A target `<name>_fuzz` takes its seeds from fuzz/corpus/<name>/ (none is fine), and optionally
# a dictionary fuzz/<name>.dict and extra libFuzzer flags, one line, in fuzz/<name>.options.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler the set-up installs: Debian 12's clang 14 cannot build the program (capturing
# structured bindings, coroutines under -fsanitize=function).
tools/setup-deps.sh fuzz
CC=${FUZZ_CC:-clang-16}
CXX=${FUZZ_CXX:-clang++-16}
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${JOBS:-4}
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets in fuzz/" >&2
  exit 2
fi
if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
else
  seconds=$((300 / ${#targets[@]}))
  if [ "$seconds" -gt 60 ]; then seconds=60; fi
  if [ "$seconds" -lt 15 ]; then seconds=15; fi
fi

# A folder configured with another compiler (an older clang) is made again.
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$CXX\$" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"
fi
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=$CC CXX=$CXX cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVANE_FUZZ=ON \
    ${QVANE_DEPS_CACHE:+-DQVANE_DEPS_CACHE="$QVANE_DEPS_CACHE"}
fi
cmake --build "$BUILD" --target "${targets[@]}" -j "$JOBS"

failed=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  work="$BUILD/fuzz-corpus/$name"
  artifacts="$BUILD/fuzz-artifacts"
  mkdir -p "$work" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/$name-")
  if [ -n "${FUZZ_RUNS:-}" ]; then args+=(-runs="$FUZZ_RUNS"); fi
  if [ -f "fuzz/$name.dict" ]; then args+=(-dict="fuzz/$name.dict"); fi
  if [ -f "fuzz/$name.options" ]; then read -r -a extra <"fuzz/$name.options"; args+=("${extra[@]}"); fi
  # New inputs go to the build folder; the seeds in the tree are only read.
  corpora=("$work")
  if [ -d "fuzz/corpus/$name" ]; then corpora+=("fuzz/corpus/$name"); fi
  echo "== $target: ${seconds}s"
  # libFuzzer keeps to its time between inputs; the outer limit ends it should one input not end.
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      timeout --kill-after=30 $((seconds + 120)) "$BUILD/fuzz/$target" "${args[@]}" "${corpora[@]}"; then
    echo "== $target FAILED" >&2
    failed+=("$target")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz targets passed: ${targets[*]}"

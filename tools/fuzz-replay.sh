#!/bin/sh
# Fuzzes the replay decoder with libFuzzer under ASan and UBSan for a bounded time (tools/fuzz-all.sh
# does the work): tools/fuzz-replay.sh [runs (default 1000000)] [max seconds (default 600)]. Exits
# non-zero on the first crash, leak, sanitizer report or unstable re-encoding.
set -eu
cd "$(dirname "$0")/.."
FUZZ_RUNS=${1:-1000000} FUZZ_SECONDS=${2:-600} exec tools/fuzz-all.sh replay_fuzz

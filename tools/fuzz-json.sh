#!/bin/sh
# Fuzzes the legacy JSON reader with libFuzzer under ASan and UBSan for a bounded time
# (tools/fuzz-all.sh does the work): tools/fuzz-json.sh [runs (default 1000000)] [max seconds (default 600)]
set -eu
cd "$(dirname "$0")/.."
FUZZ_RUNS=${1:-1000000} FUZZ_SECONDS=${2:-600} exec tools/fuzz-all.sh json_parser_fuzz

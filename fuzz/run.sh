#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes a whole run, then each
# archive format's reader, for a bounded time. Any crash, leak, hang or sanitizer report fails the script and leaves
# the input that caused it in build-fuzz/findings/.
#
#   fuzz/run.sh [seconds]        (default 120)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}

cmake -S . -B build-fuzz -G Ninja -DQUARN_FUZZ=ON -DQUARN_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz

# Absolute paths: the target works in a scratch directory of its own.
corpus=$PWD/build-fuzz/corpus
findings=$PWD/build-fuzz/findings
mkdir -p "$corpus" "$findings"
build-fuzz/fuzz/make_seeds "$corpus"

log=build-fuzz/fuzz.log
# close_fd_mask=2 silences the tool's own error reports; libFuzzer and the
# sanitizers keep a copy of standard error for theirs.
if ! build-fuzz/fuzz/dissolve_fuzz "$corpus" -dict="$PWD/fuzz/quarn.dict" \
  -max_total_time="$seconds" -timeout=10 -max_len=20000 -close_fd_mask=2 \
  -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1; then
  tail -n 80 "$log"
  echo "fuzzing found a problem; the input is in $findings/" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true

# Each archive format's reader alone, from the same seeds.
for format in lynx t64 arc disk zip containers gcr zipcode dat; do
  if ! "build-fuzz/fuzz/${format}_fuzz" "$corpus" -dict="$PWD/fuzz/quarn.dict" \
    -max_total_time="$((seconds / 10))" -timeout=10 -max_len=70000 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzzing the $format reader found a problem; the input is in $findings/" >&2
    exit 1
  fi
  echo "$format: $(grep -E '^stat::number_of_executed_units' "$log")"
done
echo "corpus: $(ls "$corpus" | wc -l) inputs"

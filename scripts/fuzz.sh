#!/usr/bin/env bash
# Builds the image fuzzer with clang (libFuzzer, ASan, UBSan) in
# build/fuzz, replays the seed corpus in tests/fuzz/corpus, then fuzzes for
# SECONDS (default and most 60; FUZZ_SECONDS overrides the cap for a long
# local run). New inputs go to build/fuzz/corpus, never into the repo; a
# crash leaves its input in build/fuzz/artifacts and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
seconds=${1:-60}
if [[ -z "${FUZZ_SECONDS:-}" && $seconds -gt 60 ]]; then seconds=60; fi
seconds=${FUZZ_SECONDS:-$seconds}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DOMBRIX_FUZZ=ON >/dev/null
cmake --build "$build" --target ombrix_image_fuzzer --parallel "$(nproc)"

fuzzer=$build/tests/fuzz/ombrix_image_fuzzer
mkdir -p "$build/corpus" "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

echo "replaying the seed corpus"
"$fuzzer" -runs=0 "$root/tests/fuzz/corpus"
echo "fuzzing for ${seconds}s"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=262144 -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
  "$build/corpus" "$root/tests/fuzz/corpus"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on) and
# runs each for the given number of seconds. New inputs go to
# build-fuzz/corpus/<target> (the seed corpus in tests/fuzz/corpus is only
# read); a crash stops with its input in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMORVANE_FUZZ=ON -DMORVANE_SANITIZE=ON -DMORVANE_GUI=OFF -DMORVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
mkdir -p build-fuzz/crashes
for target in loader codec536 extraction document cookies upload_answer folder_page item_answer; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "fuzz: $target for ${seconds} s"
  ./build-fuzz/bin/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="build-fuzz/crashes/$target-" -print_final_stats=0 \
    "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" 2>&1 | grep -E "^Done|ERROR|SUMMARY|property failed" || true
  if ls build-fuzz/crashes/"$target"-* >/dev/null 2>&1; then
    echo "fuzz: $target found a crash: $(ls build-fuzz/crashes/$target-*)"
    exit 1
  fi
done
echo "fuzz: no crash"
# With FUZZ_KEEP=1, the inputs that add coverage join the seed corpus that
# `make test` replays.
if [ "${FUZZ_KEEP:-0}" = 1 ]; then
  for target in loader codec536 extraction document cookies upload_answer folder_page item_answer; do
    ./build-fuzz/bin/fuzz_$target -merge=1 "tests/fuzz/corpus/$target" "build-fuzz/corpus/$target" 2>&1 | grep -E "MERGE-OUTER: [0-9]+ new files" || true
  done
fi

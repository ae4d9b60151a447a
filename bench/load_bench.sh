#!/usr/bin/env bash
# Loading and listing a large GBK package: morvane-cli list against ripgrep
# finding the same addresses in the same file, and the peak memory of the load.
#   bench/load_bench.sh [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
size=${1:-100}
work=${TMPDIR:-/tmp}/morvane-bench
mkdir -p "$work"
pkg=$work/load-${size}mb.csv
if [ ! -s "$pkg" ]; then
  "$bin/gen_package" --out "$pkg" --size-mb "$size" --pictures 20000
fi
bytes=$(stat -c %s "$pkg")

# The addresses the shipped patterns find, in ripgrep's syntax.
rgpattern='(?i)(?:src|background)\s*=?\s*\\?"?["'"'"'\s=](?:https?:)?(?:\\?/){2}[^"'"'"'\s<>]+|url\(\s*\\?"?["'"'"'\s]?(?:https?:)?(?:\\?/){2}[^"'"'"'\s<>()]+|<img>(?:https?:)?(?:\\?/){2}[^"'"'"'\s<>]+</img>'

best() {  # best wall time in seconds over 5 runs of "$@" (stdout to a file)
  local best=999 t
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N)
    "$@" > "$work/out.txt" 2> /dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
  done
  printf '%.3f' "$best"
}

cat "$pkg" > /dev/null  # warm the page cache for both
t_ours=$(best "$bin/morvane-cli" list "$pkg")
rows=$("$bin/morvane-cli" list "$pkg" 2>/dev/null | wc -l)
t_rg=$(best rg -o "$rgpattern" "$pkg")
matches=$(rg -o "$rgpattern" "$pkg" | wc -l)
peak_kb=$(/usr/bin/time -f '%M' "$bin/morvane-cli" list "$pkg" 2>&1 >/dev/null | tail -n 1)

ratio=$(echo "$t_ours / $t_rg" | bc -l)
mem_ratio=$(echo "$peak_kb * 1024 / $bytes" | bc -l)
printf 'load+list %s MB package: morvane-cli %.3f s (%s rows); ripgrep %.3f s (%s matches); ratio %.2f (goal <= 3, and <= 1 s)\n' \
  "$((bytes / 1048576))" "$t_ours" "$rows" "$t_rg" "$matches" "$ratio"
printf 'peak memory: %.1f MB = %.2f x package size (goal <= 3)\n' "$(echo "$peak_kb / 1024" | bc -l)" "$mem_ratio"

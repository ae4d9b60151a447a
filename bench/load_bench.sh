#!/usr/bin/env bash
# Loading and listing a large package in both encodings Taobao Assistant
# writes: `morvane-cli list` of the GBK form against ripgrep finding the same
# addresses in the same file, `list` of the UTF-16LE form of the same content
# against the GBK form, and the peak memory of each load.
#   bench/load_bench.sh [SIZE_MB]
# The package is mostly Chinese description text (150 words after each
# picture, one word in 16 followed by an emoji or a character of plane 2)
# with 20,000 pictures; SIZE_MB (85) is the size of its GBK form.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
size=${1:-85}
work=${TMPDIR:-/tmp}/morvane-bench
mkdir -p "$work"
gbk=$work/load-${size}mb-zh-gbk.csv
utf16=$work/load-${size}mb-zh-utf16.csv
gen=(--size-mb "$size" --pictures 20000 --words 150 --emoji 16)
[ -s "$gbk" ] || "$bin/gen_package" --out "$gbk" "${gen[@]}"
[ -s "$utf16" ] || "$bin/gen_package" --out "$utf16" "${gen[@]}" --utf16

# The addresses the shipped patterns find, in ripgrep's syntax.
rgpattern='(?i)(?:src|background)\s*=?\s*\\?"?["'"'"'\s=](?:https?:)?(?:\\?/){2}[^"'"'"'\s<>]+|url\(\s*\\?"?["'"'"'\s]?(?:https?:)?(?:\\?/){2}[^"'"'"'\s<>()]+|<img>(?:https?:)?(?:\\?/){2}[^"'"'"'\s<>]+</img>'

# The three commands take turns, 7 rounds; each keeps its best wall time, so
# a moment of load on the machine touches all three alike.
declare -A best=([rg]=999 [gbk]=999 [utf16]=999)
run() {  # name command...: one timed run, stdout to a file
  local name=$1 start end t
  shift
  start=$(date +%s.%N)
  "$@" > "$work/out-$name.txt" 2> /dev/null
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  best[$name]=$(echo "if ($t < ${best[$name]}) $t else ${best[$name]}" | bc -l)
}
cat "$gbk" "$utf16" > /dev/null  # warm the page cache
for _ in 1 2 3 4 5 6 7; do
  run rg rg -o "$rgpattern" "$gbk"
  run gbk "$bin/morvane-cli" list "$gbk"
  run utf16 "$bin/morvane-cli" list "$utf16"
done

rows=$(wc -l < "$work/out-gbk.txt")
matches=$(wc -l < "$work/out-rg.txt")
if ! cmp -s "$work/out-gbk.txt" "$work/out-utf16.txt"; then
  echo "load_bench: the two encodings list different addresses" >&2
  exit 1
fi
peak() { /usr/bin/time -f '%M' "$bin/morvane-cli" list "$1" 2>&1 >/dev/null | tail -n 1; }  # KB
peak_gbk=$(peak "$gbk")
peak_utf16=$(peak "$utf16")
bytes_gbk=$(stat -c %s "$gbk")
bytes_utf16=$(stat -c %s "$utf16")

mb() { echo "$1 / 1048576" | bc -l; }
printf 'package: %.1f MB GBK, %.1f MB UTF-16LE, %s distinct pictures (ripgrep: %s matches)\n' \
  "$(mb "$bytes_gbk")" "$(mb "$bytes_utf16")" "$rows" "$matches"
printf 'list GBK    %.3f s = %.2f x ripgrep %.3f s (goal <= 2.5)\n' \
  "${best[gbk]}" "$(echo "${best[gbk]} / ${best[rg]}" | bc -l)" "${best[rg]}"
printf 'list UTF-16 %.3f s = %.2f x list GBK (goal <= 1.5)\n' \
  "${best[utf16]}" "$(echo "${best[utf16]} / ${best[gbk]}" | bc -l)"
printf 'peak memory GBK    %.1f MB = %.2f x file (goal <= 2)\n' \
  "$(echo "$peak_gbk / 1024" | bc -l)" "$(echo "$peak_gbk * 1024 / $bytes_gbk" | bc -l)"
printf 'peak memory UTF-16 %.1f MB = %.2f x file (goal <= 2)\n' \
  "$(echo "$peak_utf16 / 1024" | bc -l)" "$(echo "$peak_utf16 * 1024 / $bytes_utf16" | bc -l)"

#!/usr/bin/env bash
# Loading and listing large packages in both encodings Taobao Assistant
# writes: `morvane-cli list` of the GBK form against ripgrep finding the same
# addresses in the same file, `list` of the UTF-16LE form of the same content
# against the GBK form, and the peak memory of each load.
#   bench/load_bench.sh [SIZE_MB] [ROUNDS]
# Two packages:
#  - mixed: mostly Chinese description text (150 words after each picture,
#    one word in 16 followed by an emoji or a character of plane 2) with
#    20,000 pictures; SIZE_MB (85) is the size of its GBK form;
#  - text-heavy: 2,000 items of 10 pictures and about 42 KB of description
#    text each (84 MB in GBK).
# Two ripgrep comparators: the fast one counts the address forms of these
# packages with one alternation (rg -a -o -i -c), the goal holds against it;
# the printing one prints every match of a pattern as broad as the shipped
# one. The fast one must find the same distinct addresses as `list`.
# The commands take turns, ROUNDS (7) times; each keeps its best wall time,
# so a moment of load on the machine touches all of them alike.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
size=${1:-85}
rounds=${2:-7}
work=${TMPDIR:-/tmp}/morvane-bench
mkdir -p "$work"

declare -A file gen
file[mixed]=$work/load-${size}mb-zh
gen[mixed]="--size-mb $size --pictures 20000 --words 150 --emoji 16"
file[text]=$work/load-text-2000x10
gen[text]="--items 2000 --per-item 10 --pictures 20000 --words 930 --emoji 16"
for p in mixed text; do
  # shellcheck disable=SC2086
  [ -s "${file[$p]}-gbk.csv" ] || "$bin/gen_package" --out "${file[$p]}-gbk.csv" ${gen[$p]}
  # shellcheck disable=SC2086
  [ -s "${file[$p]}-utf16.csv" ] || "$bin/gen_package" --out "${file[$p]}-utf16.csv" ${gen[$p]} --utf16
done

# The addresses the shipped patterns find, in ripgrep's syntax (printing).
broad='(?i)(?:src|background)\s*=?\s*\\?"?["'"'"'\s=](?:https?:)?(?:\\?/){2}[^"'"'"'\s<>]+|url\(\s*\\?"?["'"'"'\s]?(?:https?:)?(?:\\?/){2}[^"'"'"'\s<>()]+|<img>(?:https?:)?(?:\\?/){2}[^"'"'"'\s<>]+</img>'
# The address forms of the benchmark packages in one alternation (counting).
fast='(?:src|background)=["'"'"']{0,2}(?:https?:)?//[^"'"'"'\s<>]+|url\((?:https?:)?//[^)"'"'"'\s]+|<img>(?:https?:)?//[^<]+'

declare -A best
run() {  # name command...: one timed run, stdout to a file
  local name=$1 start end t
  shift
  start=$(date +%s.%N)
  "$@" > "$work/out-$name.txt" 2> /dev/null
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  best[$name]=$(echo "if ($t < ${best[$name]:-999}) $t else ${best[$name]:-999}" | bc -l)
}
for p in mixed text; do cat "${file[$p]}-gbk.csv" "${file[$p]}-utf16.csv" > /dev/null; done  # warm the page cache
for _ in $(seq "$rounds"); do
  for p in mixed text; do
    run "$p-rg-fast" rg -a -o -i -c "$fast" "${file[$p]}-gbk.csv"
    run "$p-gbk" "$bin/morvane-cli" list "${file[$p]}-gbk.csv"
    run "$p-utf16" "$bin/morvane-cli" list "${file[$p]}-utf16.csv"
    run "$p-rg-print" rg -o "$broad" "${file[$p]}-gbk.csv"
  done
done

peak() { /usr/bin/time -f '%M' "$bin/morvane-cli" list "$1" 2>&1 >/dev/null | tail -n 1; }  # KB
mb() { echo "$1 / 1048576" | bc -l; }
ratio() { echo "$1 / $2" | bc -l; }
status=0
for p in mixed text; do
  gbk=${file[$p]}-gbk.csv
  utf16=${file[$p]}-utf16.csv
  if ! cmp -s "$work/out-$p-gbk.txt" "$work/out-$p-utf16.txt"; then
    echo "load_bench: the two encodings of the $p package list different addresses" >&2
    exit 1
  fi
  rows=$(wc -l < "$work/out-$p-gbk.txt")
  # The fast comparator's matches as rows: the character before the
  # address, then the address, without the _.webp that loading removes.
  rg -a -o -i "$fast" "$gbk" |
    sed -E 's/^(src|background)=//I; s/^url//I; s/^<img//I; s/^""/"/; s/^([^"'"'"'(>])/=\1/; s/_\.webp$//I' |
    sort -u > "$work/rg-fast-rows.txt"
  sort -u "$work/out-$p-gbk.txt" > "$work/list-rows.txt"
  fastRows=$(wc -l < "$work/rg-fast-rows.txt")
  if ! cmp -s "$work/rg-fast-rows.txt" "$work/list-rows.txt"; then
    echo "load_bench: the fast ripgrep comparator finds $fastRows distinct addresses in the $p package, list $rows" >&2
    status=1
  fi
  matches=$(cat "$work/out-$p-rg-fast.txt")
  peak_gbk=$(peak "$gbk")
  peak_utf16=$(peak "$utf16")
  bytes_gbk=$(stat -c %s "$gbk")
  bytes_utf16=$(stat -c %s "$utf16")
  printf '%s package: %.1f MB GBK, %.1f MB UTF-16LE, %s distinct pictures (fast ripgrep: %s matches, the same %s distinct addresses)\n' \
    "$p" "$(mb "$bytes_gbk")" "$(mb "$bytes_utf16")" "$rows" "$matches" "$fastRows"
  printf '  list GBK    %.3f s = %.2f x fast ripgrep %.3f s (goal <= 2); %.2f x printing ripgrep %.3f s\n' \
    "${best[$p-gbk]}" "$(ratio "${best[$p-gbk]}" "${best[$p-rg-fast]}")" "${best[$p-rg-fast]}" \
    "$(ratio "${best[$p-gbk]}" "${best[$p-rg-print]}")" "${best[$p-rg-print]}"
  printf '  list UTF-16 %.3f s = %.2f x list GBK (goal <= 1.25)\n' \
    "${best[$p-utf16]}" "$(ratio "${best[$p-utf16]}" "${best[$p-gbk]}")"
  printf '  peak memory GBK    %.1f MB = %.2f x file (goal <= 1.1)\n' \
    "$(echo "$peak_gbk / 1024" | bc -l)" "$(echo "$peak_gbk * 1024 / $bytes_gbk" | bc -l)"
  printf '  peak memory UTF-16 %.1f MB = %.2f x file (goal <= 1.1)\n' \
    "$(echo "$peak_utf16 / 1024" | bc -l)" "$(echo "$peak_utf16 * 1024 / $bytes_utf16" | bc -l)"
done
exit $status

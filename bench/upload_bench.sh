#!/usr/bin/env bash
# Upload mode against local mode and against curl: 1,000 pictures moved with
# 2 workers, the loopback picture server and the loopback image-space server
# answering at once (zero latency). Best of RUNS for each side.
#   bench/upload_bench.sh [RUNS]    (default 5)
# Goals: upload mode at most 1.15 x the local move, and at most the time
# curl --parallel --parallel-max 2 needs to download the pictures and then
# post the same upload bodies to the same upload address.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
runs=${1:-5}
work=${TMPDIR:-/tmp}/morvane-bench/upload
rm -rf "$work"
mkdir -p "$work"
export XDG_STATE_HOME=$work/state  # never a saved login of the user's
picture_port=18095
space_port=18096
space=http://127.0.0.1:$space_port

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
"$bin/morvane-picture-server" --port "$picture_port" > /dev/null 2>&1 &
pids+=($!)
"$bin/morvane-imagespace-server" --port "$space_port" > /dev/null 2>&1 &
pids+=($!)
for url in "http://127.0.0.1:$picture_port/img/ready.jpg" "$space/redaction/manager.htm"; do
  for _ in $(seq 50); do curl -s -o /dev/null "$url" && break; sleep 0.1; done
  curl -s -o /dev/null "$url" || { echo "upload_bench: no server at $url" >&2; exit 1; }
done

pkg=$work/pictures.csv
"$bin/gen_package" --out "$pkg" --items 250 --pictures 1000 --base "http://127.0.0.1:$picture_port/img/"
settings=$work/options.ini
printf '[IMAGESPACE]\r\nhost=%s\r\nitemHost=%s\r\n' "$space" "$space" > "$settings"
"$bin/morvane-cli" list "$pkg" --settings "$settings" 2>/dev/null | cut -c2- > "$work/urls.txt"
rows=$(wc -l < "$work/urls.txt")
curl -s -o /dev/null -c "$work/cookies.txt" -d 'username=demo&password=demo' "$space/redaction/manager.htm"

now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc -l; }
best() { printf '%s\n' "$@" | sort -g | head -n 1; }

move() {  # local|upload
  local dir=$work/move-$1
  rm -rf "$dir"; mkdir -p "$dir"; cp "$pkg" "$dir/p.csv"
  local extra=()
  [ "$1" = upload ] && extra=(--upload --folder 1001 --cookies "$work/cookies.txt")
  sync  # the files of the last run written out first, for every side alike
  local t; t=$(now)
  "$bin/morvane-cli" move "$dir/p.csv" --settings "$settings" "${extra[@]}" > /dev/null 2> "$dir/log" ||
    { echo "upload_bench: the $1 move failed:"; tail -n 3 "$dir/log"; exit 1; } >&2
  elapsed "$t"
}

# curl: the pictures downloaded with two parallel transfers, then the upload
# bodies (built between the two steps, not timed) posted with two.
boundary=----------NzE2QjhBN0EtQkVFMS05RDM5LTdGMTEtQjhCNENFMDZCN0M3
cookie=$(awk -F'\t' '(!/^#/ || /^#HttpOnly_/) && NF == 7 { printf "%s%s=%s", (n++ ? "; " : ""), $6, $7 }' "$work/cookies.txt")
body() {  # picture file, body file
  {
    printf -- '--%s\r\nContent-Disposition: form-data; name="pic_file"; filename="1.jpg"\r\nContent-Type: application/octet-stream\r\n\r\n' "$boundary"
    cat "$1"
    for kv in upload_m=NewFlash dirId=1001 d=1 watermark=false compress=false compressMaxWidth=0 compressRate=0.75 \
              isPublic=false privateKey=null notify=null bizCode=tu; do
      printf -- '\r\n--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s' "$boundary" "${kv%%=*}" "${kv#*=}"
    done
    printf -- '\r\n--%s--\r\n' "$boundary"
  } > "$2"
}
curl_side() {
  local dir=$work/curl
  rm -rf "$dir"; mkdir -p "$dir/pictures" "$dir/bodies" "$dir/answers"
  awk -v d="$dir/pictures" '{ printf "url = \"%s\"\noutput = \"%s/%d\"\n", $0, d, NR }' "$work/urls.txt" > "$dir/get.cfg"
  sync
  local t; t=$(now)
  curl --parallel --parallel-max 2 -s --no-progress-meter -K "$dir/get.cfg"
  local t_get; t_get=$(elapsed "$t")
  for i in $(seq "$rows"); do body "$dir/pictures/$i" "$dir/bodies/$i"; done
  for i in $(seq "$rows"); do
    [ "$i" -gt 1 ] && echo next
    printf 'url = "%s/redaction/redaction/json.json?cmd=json_file_upload&_input_charset=UTF-8&_output_charset=UTF-8&source=tadget"\n' "$space"
    printf 'data-binary = "@%s/bodies/%d"\nheader = "content-type:flexpost/form-data;boundary=%s"\nheader = "Expect:"\n' "$dir" "$i" "$boundary"
    printf 'cookie = "%s"\noutput = "%s/answers/%d"\n' "$cookie" "$dir" "$i"
  done > "$dir/post.cfg"
  sync
  t=$(now)
  curl --parallel --parallel-max 2 -s --no-progress-meter -K "$dir/post.cfg"
  local t_post; t_post=$(elapsed "$t")
  [ "$(grep -l fullUrl "$dir"/answers/* | wc -l)" = "$rows" ] || { echo "upload_bench: curl's uploads were refused" >&2; exit 1; }
  echo "$t_get + $t_post" | bc -l
}

t_local=(); t_upload=(); t_curl=()
for _ in $(seq "$runs"); do
  t_local+=("$(move local)")
  t_upload+=("$(move upload)")
  t_curl+=("$(curl_side)")
done
uploaded=$(grep -ao "$space/imgextra/[0-9a-z]*\.jpg" "$work/move-upload/p.csv" | sort -u | wc -l)
[ "$uploaded" = "$rows" ] || { echo "upload_bench: the package names $uploaded uploaded pictures, not $rows" >&2; exit 1; }
[ -n "${UPLOAD_BENCH_ALL:-}" ] && echo "local: ${t_local[*]}; upload: ${t_upload[*]}; curl: ${t_curl[*]}"
l=$(best "${t_local[@]}"); u=$(best "${t_upload[@]}"); c=$(best "${t_curl[@]}")
printf 'upload: %d pictures, 2 workers, best of %d: upload mode %.3f s; local mode %.3f s, ratio %.2f (goal <= 1.15); curl download + post %.3f s, ratio %.2f (goal <= 1.0)\n' \
  "$rows" "$runs" "$u" "$l" "$(echo "$u / $l" | bc -l)" "$c" "$(echo "$u / $c" | bc -l)"

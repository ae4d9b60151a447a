#!/usr/bin/env bash
# The upload demo: moves the pictures of the sample package in examples/ into
# the image space of the project's loopback image-space server instead of a
# folder on disk. Nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
picture_port=18080
space_port=18081
space=http://127.0.0.1:$space_port

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() {  # name pid url
  for _ in $(seq 50); do
    if curl -s -o /dev/null "$3"; then return 0; fi
    if ! kill -0 "$2" 2>/dev/null; then echo "demo-upload: the $1 could not start (is its port in use?)" >&2; exit 1; fi
    sleep 0.1
  done
  echo "demo-upload: the $1 does not answer at $3" >&2
  exit 1
}
"$bin/morvane-picture-server" --port "$picture_port" > /dev/null 2>&1 &
pids+=($!)
wait_for "picture server" "${pids[-1]}" "http://127.0.0.1:$picture_port/img/ready.jpg"
"$bin/morvane-imagespace-server" --port "$space_port" > /dev/null 2>&1 &
pids+=($!)
wait_for "image-space server" "${pids[-1]}" "$space/redaction/manager.htm"

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-demo-upload-XXXXXX")
export XDG_STATE_HOME=$work/state  # the demo neither reads nor touches a saved login of yours
cp examples/shop.csv "$work/shop.csv"
settings=$work/options.ini
printf '[IMAGESPACE]\r\nhost=%s\r\nitemHost=%s\r\n' "$space" "$space" > "$settings"
cli() { "$bin/morvane-cli" "$@"; }

echo "== logging in to the image space with curl: $work/cookies.txt"
curl -s -o /dev/null -c "$work/cookies.txt" -d 'username=demo&password=demo' "$space/redaction/manager.htm"
grep -c . "$work/cookies.txt" > /dev/null
echo
echo "== morvane-cli folders --cookies cookies.txt"
cli folders --cookies "$work/cookies.txt" --settings "$settings"
echo
cli list "$work/shop.csv" --settings "$settings" 2>/dev/null | cut -c2- > "$work/originals.txt"
echo "== morvane-cli move shop.csv --upload --folder 宝贝图片 --cookies cookies.txt ($(wc -l < "$work/originals.txt") pictures)"
status=0
cli move "$work/shop.csv" --upload --folder 宝贝图片 --cookies "$work/cookies.txt" --settings "$settings" \
  2> "$work/operation.log" || status=$?
echo
echo "== the operation log (last lines; all of it in $work/operation.log)"
tail -n 5 "$work/operation.log"
echo

# Every uploaded address must serve the bytes of an original picture, and
# every original picture must be served by an uploaded address.
mkdir -p "$work/originals" "$work/uploaded"
(cd "$work/originals" && n=0 && while read -r url; do n=$((n + 1)); curl -s -o "$n" "$url"; done < ../originals.txt)
grep -ao "$space/imgextra/[0-9a-z]*\.jpg" "$work/shop.csv" | sort -u > "$work/uploaded.txt"
(cd "$work/uploaded" && n=0 && while read -r url; do n=$((n + 1)); curl -s -o "$n" "$url"; done < ../uploaded.txt)
digests() { (cd "$1" && sha256sum -- * | cut -d' ' -f1 | sort -u); }
if [ "$(digests "$work/originals")" = "$(digests "$work/uploaded")" ]; then same=yes; else same=NO; status=1; fi

echo "rewritten package:  $work/shop.csv (a second list finds $(cli list "$work/shop.csv" --settings "$settings" 2>/dev/null | wc -l) pictures)"
echo "uploaded addresses: $(wc -l < "$work/uploaded.txt") in the package, e.g. $(head -n 1 "$work/uploaded.txt")"
echo "every uploaded address serves the original bytes: $same"
echo "local picture folder created: $([ -e "$work/shop描述图片" ] && echo yes || echo no)"
exit "$status"

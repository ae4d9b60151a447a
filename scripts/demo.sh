#!/usr/bin/env bash
# The demo: moves the pictures of the sample package in examples/ with the
# project's own loopback picture server. Nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
port=18080

"$bin/morvane-picture-server" --port "$port" > /dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/img/ready.jpg"; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then echo "demo: the picture server could not listen on 127.0.0.1:$port" >&2; exit 1; fi
  sleep 0.1
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-demo-XXXXXX")
cp examples/shop.csv "$work/shop.csv"
settings="$work/options.ini"
: > "$settings"

echo "== listing the pictures of $work/shop.csv"
"$bin/morvane-cli" list "$work/shop.csv" 2>/dev/null | head -n 5
echo "   ... $("$bin/morvane-cli" list "$work/shop.csv" 2>/dev/null | wc -l) pictures in all"
echo
echo "== moving them: morvane-cli move $work/shop.csv --backup"
status=0
"$bin/morvane-cli" move "$work/shop.csv" --backup --settings "$settings" 2> "$work/operation.log" || status=$?
echo
echo "== the operation log (last lines; all of it in $work/operation.log)"
tail -n 6 "$work/operation.log"
echo
echo "pictures:          $work/shop描述图片/ ($(ls "$work/shop描述图片" | wc -l) files)"
echo "rewritten package: $work/shop.csv (a second list finds $("$bin/morvane-cli" list "$work/shop.csv" 2>/dev/null | wc -l) pictures)"
echo "backup:            $(ls "$work"/shop_*备份.csv)"
exit "$status"

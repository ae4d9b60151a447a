#!/usr/bin/env bash
# Makes docs/main-window.png (the main window after a run of a small package
# against the loopback picture server, with its report) and
# docs/settings-page.png, under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
work=$(mktemp -d)
port=18094
"$bin/morvane-picture-server" --port $port --latency-ms 5 > /dev/null 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/img/ready.jpg" && break; sleep 0.1; done
mkdir -p "$work/店铺"
"$bin/gen_package" --out "$work/package.csv" --items 12 --pictures 48 --base "http://127.0.0.1:$port/img/" > /dev/null

cat > "$work/shot.sh" <<INNER
cp "$work/package.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" --hold 6 > /dev/null 2>&1 &
sleep 4
import -window root -crop 1070x660+0+0 "$PWD/docs/main-window.png"
wait
cp "$work/package.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" --hold 6 --page 3 > /dev/null 2>&1 &
sleep 4
import -window root -crop 703x660+0+0 "$PWD/docs/settings-page.png"
wait
INNER
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1100x768x24" bash "$work/shot.sh"
echo "docs/main-window.png and docs/settings-page.png written"

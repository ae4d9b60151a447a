#!/usr/bin/env bash
# Makes the screenshots of the desktop application under a virtual X display,
# against the loopback picture server:
#   docs/main-window.png     the main window after a run of a small package, with its report
#   docs/settings-page.png   the settings page
#   docs/run-progress.png    a run in progress: the progress bar and its figures in the status bar
#   docs/report-failures.png the report of a run in which some pictures failed, with their addresses
#   docs/help-page.png       the help page
#   docs/settings-windows-paths.png  the settings page's tab of Windows path mappings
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
# Pictures sent slowly, for a run that lasts a few seconds.
"$bin/gen_package" --out "$work/slow.csv" --items 12 --pictures 48 --base "http://127.0.0.1:$port/slow/" > /dev/null
# Some pictures that are gone (404) and some answered by a web page.
LC_ALL=C sed -e "s#/img/0#/404/0#g" -e "s#/img/a#/html/a#g" "$work/package.csv" > "$work/failing.csv"

cat > "$work/shot.sh" <<INNER
cp "$work/package.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" --hold 6 > /dev/null 2>&1 &
sleep 4
import -window root -crop 1260x660+0+0 "$PWD/docs/main-window.png"
wait
cp "$work/package.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" --hold 6 --page 3 > /dev/null 2>&1 &
sleep 4
import -window root -crop 703x660+0+0 "$PWD/docs/settings-page.png"
wait
cp "$work/slow.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" > /dev/null 2>&1 &
sleep 5
import -window root -crop 703x660+0+0 "$PWD/docs/run-progress.png"
wait
cp "$work/failing.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" --hold 6 > /dev/null 2>&1 &
sleep 4
import -window root -crop 1450x720+0+0 "$PWD/docs/report-failures.png"
wait
cp "$work/package.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" --hold 6 --page 4 > /dev/null 2>&1 &
sleep 4
import -window root -crop 703x625+0+0 "$PWD/docs/help-page.png"
wait
cp "$work/package.csv" "$work/店铺/宝贝数据.csv"
"$bin/gui_bench" "$work/店铺/宝贝数据.csv" --hold 6 --page 3 --tab 1 --windows-paths "\$(printf '/srv/shop=Z:\\\\shop\\n/home/店主/共享=\\\\\\\\办公室电脑\\\\共享')" > /dev/null 2>&1 &
sleep 4
import -window root -crop 703x660+0+0 "$PWD/docs/settings-windows-paths.png"
wait
INNER
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1500x800x24" bash "$work/shot.sh"
echo "docs/main-window.png, docs/settings-page.png, docs/run-progress.png, docs/report-failures.png, docs/help-page.png and docs/settings-windows-paths.png written"

#!/usr/bin/env bash
# Makes the screenshots of the Windows program under wine (after make
# windows), on a virtual X display, against the loopback picture server and
# image space:
#   docs/windows-main-window.png    the main window with a listed package
#   docs/windows-login-window.png   the login window's cookie pane, its folders listed from a pasted cookie
#   docs/windows-report.png         the report of the upload run
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
program=$PWD/build-windows/stage/Morvane
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
[ -f "$program/morvane.exe" ] || { echo "windows_screenshot: run make windows first" >&2; exit 1; }
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# Wine's own dialogs speak the locale's language.
if locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then export LC_ALL=zh_CN.UTF-8; else export LC_ALL=C.UTF-8; fi
pids=()
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

pictures=$(free_port)
"$bin/morvane-picture-server" --port "$pictures" --latency-ms 5 > /dev/null 2>&1 &
pids+=($!)
space_port=$(free_port)
"$bin/morvane-imagespace-server" --port "$space_port" > /dev/null 2>&1 &
pids+=($!)
space=http://127.0.0.1:$space_port
for n in $(seq 90 130); do [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=:$n
for _ in $(seq 50); do
  curl -s -o /dev/null "$space/redaction/manager.htm" && curl -s -o /dev/null "http://127.0.0.1:$pictures/img/a.jpg" && break
  sleep 0.1
done
curl -s -o /dev/null -c "$work/jar" -d 'username=demo&password=demo' "$space/redaction/manager.htm"
cookie=$(awk -F'\t' 'NF >= 7 && !/^# / { printf "%s%s=%s", sep, $6, $7; sep = "; " }' "$work/jar")

"$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f > /dev/null 2>&1
"$wineserver" -w
user=$(ls "$WINEPREFIX/drive_c/users" | grep -v -x Public | head -1)
settings=$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Morvane
mkdir -p "$settings" "$work/店铺"
printf '[IMAGESPACE]\r\nhost=%s\r\nitemHost=%s\r\n' "$space" "$space" > "$settings/options.ini"
"$bin/gen_package" --out "$work/店铺/宝贝数据.csv" --items 12 --pictures 48 --base "http://127.0.0.1:$pictures/img/" > /dev/null

"$wine" "$program/morvane.exe" > /dev/null 2>&1 &
disown
wait_window() {  # name -> prints the window
  local w=
  for _ in $(seq 600); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.1
  done
  echo "windows_screenshot: no window named $1" >&2
  exit 1
}
click() {  # window x y (client coordinates)
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
  sleep "${4:-1}"
}
shot() {  # window file
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$2"
}
main=$(wait_window 'Morvane淘宝图片搬家工具')
sleep 2
click "$main" 115 59                   # header: 采集
click "$main" 615 150 3                # 选择
printf '%s' "Z:${work//\//\\}\\店铺\\宝贝数据.csv" | xclip -selection clipboard
xdotool key --clearmodifiers ctrl+a ctrl+v Return
sleep 2
click "$main" 615 185 3                # 添加到列表
shot "$main" docs/windows-main-window.png

click "$main" 631 362 2                # 开始处理: the login window opens
login=$(wait_window '登陆淘宝图片空间')
sleep 1
printf '%s' "$cookie" | xclip -selection clipboard
click "$login" 240 180                 # the cookie box
xdotool key --clearmodifiers ctrl+v
sleep 3
shot "$login" docs/windows-login-window.png
click "$login" 413 382 2               # 确认
report=$(wait_window '处理完成')
sleep 2
shot "$report" docs/windows-report.png
echo "windows_screenshot: docs/windows-main-window.png docs/windows-login-window.png docs/windows-report.png"

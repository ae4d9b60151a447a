#!/usr/bin/env bash
# The Windows program end to end, as a user meets it, under wine on a
# virtual X display: the installer installs silently into a fresh wine
# prefix; the installed morvane.exe starts with the "windows" platform plugin;
# a package whose folder and name are Chinese is moved through the window by
# mouse and keyboard events on the display ("采集", "选择", the system's open
# dialog, "添加到列表", "开始处理"), against the build machine's loopback picture
# server; the package, the pictures and the FILE:///Z:\… addresses are
# checked; the screenshots are kept in build-windows/e2e; the uninstaller runs
# and leaves the settings.
#   scripts/windows-e2e.sh PICTURE_SERVER_BASE
set -euo pipefail
cd "$(dirname "$0")/.."
base=$1
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
shots=$PWD/build-windows/e2e
rm -rf "$shots"
mkdir -p "$shots"
run=$(mktemp -d "$PWD/build-windows/e2e-run.XXXXXX")
export WINEPREFIX=$run/prefix WINEDEBUG=-all LC_ALL=C.UTF-8
xvfb_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
fail() {
  echo "windows-e2e: $*" >&2
  import -window root "$shots/failure.png" 2>/dev/null || true
  cp "$run/original.csv" "$shots/original.csv" 2>/dev/null || true
  cp "$run/店铺/宝贝数据.csv" "$shots/moved.csv" 2>/dev/null || true
  echo "windows-e2e: the screen at the failure: $shots/failure.png" >&2
  exit 1
}
step() { echo "windows-e2e: $*"; }
window_named() {  # NAME TENTHS: the window once it is there, else nothing
  local w=
  for _ in $(seq "$2"); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}

# A display of its own.
for n in $(seq 90 130); do [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp > "$run/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$n
for _ in $(seq 50); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done

# A fresh prefix that reports Windows 10 (a new wine prefix says Windows 7,
# which the installer refuses).
step "a fresh wine prefix"
"$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f > /dev/null 2>&1
"$wineserver" -w
user=$(ls "$WINEPREFIX/drive_c/users" | grep -v -x Public | head -1)
home=$WINEPREFIX/drive_c/users/$user
install=$home/AppData/Local/Programs/Morvane

step "installing dist/morvane-setup-x64.exe /S"
"$wine" "$PWD/dist/morvane-setup-x64.exe" /S || fail "the installer ended with $?"
"$wineserver" -w
[ -f "$install/morvane.exe" ] || fail "no morvane.exe in $install"
ls "$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/"*.lnk > /dev/null 2>&1 || fail "no Start-menu shortcut"

# Local pictures (the default uploads to the image space, which is the
# login window's test, not this one): the settings page's box is unticked
# through the window below.
folder=$run/店铺
mkdir -p "$folder"
build/bin/gen_package --out "$run/original.csv" --items 8 --pictures 24 --base "$base/img/" > /dev/null
cp "$run/original.csv" "$folder/宝贝数据.csv"
windows_package="Z:${folder//\//\\}\\宝贝数据.csv"

step "starting the installed morvane.exe"
"$wine" "C:\\users\\$user\\AppData\\Local\\Programs\\Morvane\\morvane.exe" > "$run/app.log" 2>&1 &
disown  # ended with the wine server below
window=$(window_named 'Morvane淘宝图片搬家工具' 600)
[ -n "$window" ] || fail "the main window did not open"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X wy=$Y
import -window root "$shots/started.png"

# Controls by their place in the window's client area (the window's own
# layout is fixed): the menu bar, then the central widget.
menu=27
click() {  # x y in the central widget
  xdotool mousemove $((wx + $1)) $((wy + menu + $2)) click 1
  sleep "${3:-0.5}"
}

step "settings: pictures stay local"
click 186 32 1                       # header: 配置
import -window root "$shots/settings.png"
click 148 450                        # 自动将图片上传到淘宝图片空间
click 115 32 1                       # header: 采集

step "choosing the package in the open dialog"
click 615 123 3                      # 选择
dialog=$(window_named '选择淘宝数据包CSV文件' 50)
[ -n "$dialog" ] || fail "the open dialog did not open"
import -window root "$shots/open-dialog.png"
# The file name box has the focus; Chinese arrives through the clipboard.
printf '%s' "$windows_package" | xclip -selection clipboard
xdotool key --clearmodifiers ctrl+a ctrl+v
sleep 0.5
xdotool key Return
sleep 2

step "添加到列表, 开始处理"
click 615 158 3                      # 添加到列表
import -window root "$shots/listed.png"
click 631 335 1                      # 开始处理
report=$(window_named '处理完成' 1200)
[ -n "$report" ] || fail "no report window after the run"
sleep 2
import -window root "$shots/report.png"

step "checking the package and the pictures"
python3 - "$run/original.csv" "$folder/宝贝数据.csv" "$folder" <<'PY' || fail "the package or its pictures are not as they should be"
import os, re, sys
original, moved, folder = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3]
remote = re.compile(rb'http://127\.0\.0\.1:\d+/img/[0-9a-f]+\.(?:jpg|png|gif|bmp|tif)(?:_\.webp)?')
# A picture written as <img>ADDRESS</img> gets the bare path.
local = re.compile(rb'(?:FILE:///)?Z:\\[^"\'()<>\s]+?\.(?:jpg|jpeg|png|gif|bmp|tif|webp)')
before, after = remote.split(original), local.split(moved)
addresses = local.findall(moved)
assert remote.findall(original), "the package holds no picture"
assert not remote.findall(moved), "addresses left unmoved"
assert any(a.startswith(b'FILE:///Z:\\') for a in addresses), "no FILE:/// address"
assert len(before) == len(after) and before == after, "the package changed outside its picture addresses"
magic = (b'\xff\xd8\xff', b'\x89PNG', b'GIF8', b'BM', b'II*\x00', b'MM\x00*')
for a in set(addresses):
    path = '/' + a.split(b'Z:\\', 1)[1].decode('gbk').replace('\\', '/')
    assert path.startswith(folder + '/'), path
    with open(path, 'rb') as f:
        head = f.read(8)
    assert head.startswith(magic), path
print("windows-e2e: %d addresses, %d pictures, the rest of the package byte for byte" % (len(addresses), len(set(addresses))))
PY

step "closing the window and uninstalling"
mkdir -p "$home/AppData/Roaming/Morvane"
touch "$home/AppData/Roaming/Morvane/options.ini"
"$wineserver" -k
"$wine" "$install/uninstall.exe" /S
"$wineserver" -w
[ ! -e "$install/morvane.exe" ] || fail "the uninstaller left morvane.exe"
[ -f "$home/AppData/Roaming/Morvane/options.ini" ] || fail "the uninstaller removed the settings"
step "passed; screenshots in $shots"

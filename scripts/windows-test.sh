#!/usr/bin/env bash
# make windows-test: cross-builds the Windows test program and runs it under
# wine, in a wine prefix of its own, against the build machine's loopback
# picture server. tests/windows/left-out.txt names what is left out and why.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build-windows
jobs=${JOBS:-$(nproc)}
wine=${WINE:-/usr/lib/wine/wine64}

bash scripts/windows.sh tests

# The picture server runs natively, from the Linux build.
[ -f build/build.ninja ] || cmake --preset default
cmake --build build -j "$jobs" --target morvane-picture-server morvane-imagespace-server gen_package

run=$(mktemp -d "$root/test-run.XXXXXX")
server_pid=
space_pid=
cleanup() {
  for pid in $server_pid $space_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT

build/bin/morvane-picture-server --port 0 > "$run/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q 'serving pictures on' "$run/server.out" 2>/dev/null && break
  sleep 0.1
done
base=$(sed -n 's/^serving pictures on //p' "$run/server.out")
[ -n "$base" ] || { echo "windows-test: the picture server did not start" >&2; cat "$run/server.out" >&2; exit 1; }

# The image space, logged in to as a browser would: the cookie text of the
# login is what the window's cookie pane is given.
space_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
build/bin/morvane-imagespace-server --port "$space_port" > "$run/space.out" 2>&1 &
space_pid=$!
space=http://127.0.0.1:$space_port
for _ in $(seq 100); do curl -s -o /dev/null "$space/redaction/manager.htm" && break; sleep 0.1; done
curl -s -o /dev/null -c "$run/jar" -d 'username=demo&password=demo' "$space/redaction/manager.htm"
space_cookie=$(awk -F'\t' 'NF >= 7 && !/^# / { printf "%s%s=%s", sep, $6, $7; sep = "; " }' "$run/jar")
[ -n "$space_cookie" ] || { echo "windows-test: no login to the image space" >&2; cat "$run/space.out" >&2; exit 1; }

# GoogleTest patterns of left-out.txt are built but not run.
filter=$(grep -E '^[A-Z*][^ ]*' tests/windows/left-out.txt | awk '{print $1}' | paste -sd: - || true)

echo "windows-test: left out (tests/windows/left-out.txt):"
grep -E '^[a-zA-Z*]' tests/windows/left-out.txt | sed 's/^/  /'
qt_prefix=$(cat "$root/qt-prefix")
cd "$root/build/bin"
status=0
WINEPREFIX="$run/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 MORVANE_PICTURE_SERVER="$base" \
  "$wine" windows_tests.exe --gtest_color=no ${filter:+--gtest_filter=-$filter} 2>&1 | tr -d '\r' | tee "$run/output" ||
  status=$?
# A program that crashes under wine may still end with status 0: only the
# test program's own summary of a whole, clean run counts as a pass.
if [ "$status" -eq 0 ] && { ! grep -q '^\[  PASSED  \]' "$run/output" || grep -q '^\[  FAILED  \]' "$run/output"; }; then
  echo "windows-test: the test program did not finish all its tests cleanly" >&2
  status=1
fi

# The window's Qt tests, on the offscreen platform (chosen on the command
# line: wine does not pass QT_QPA_PLATFORM on), with Qt and the MinGW runtime
# found through WINEPATH. Without a console, Qt Test writes its log to the
# debugger: it goes to a file.
gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
winepath="$(windows_path "$qt_prefix/bin");$(windows_path "$gcc_runtime");$(windows_path /usr/x86_64-w64-mingw32/lib)"
# Wine passes no QT_ variable of the Linux environment on: the font folder of
# the offscreen platform goes into the prefix's user environment. Qt's
# catalogues lie beside the tests as beside the program.
WINEPREFIX="$run/prefix" WINEDEBUG=-all "$wine" reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d "$(windows_path /usr/share/fonts/opentype/noto)" /f > /dev/null 2>&1
mkdir -p translations
cp /usr/share/qt6/translations/qtbase_zh_CN.qm translations/
cp /usr/share/qt6/translations/qtbase_zh_CN.qm translations/qt_zh_CN.qm
for test in app_tests skin_app_tests cookie_login_tests; do
  [ "$status" -eq 0 ] || break
  echo "windows-test: $test"
  rm -f "$run/$test.txt"
  WINEPREFIX="$run/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 WINEPATH="$winepath" \
    MORVANE_PICTURE_SERVER="$base" MORVANE_IMAGESPACE_SERVER="$space" MORVANE_IMAGESPACE_COOKIE="$space_cookie" \
    "$wine" $test.exe -platform offscreen -o "$(windows_path "$run/$test.txt"),txt" || true
  tr -d '\r' < "$run/$test.txt" 2>/dev/null | grep -v '^PASS   :' || true
  if ! grep -q '^Totals: .*, 0 failed' "$run/$test.txt" 2>/dev/null; then
    echo "windows-test: $test did not pass" >&2
    status=1
  fi
done

# The installer and the window, end to end, by input events on an X display.
[ "$status" -eq 0 ] && { cd "$OLDPWD"; bash scripts/windows-e2e.sh "$base" || status=$?; }
exit "$status"

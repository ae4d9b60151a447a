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
cmake --build build -j "$jobs" --target morvane-picture-server

run=$(mktemp -d "$root/test-run.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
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

# GoogleTest patterns of left-out.txt are built but not run.
filter=$(grep -E '^[A-Z*][^ ]*' tests/windows/left-out.txt | awk '{print $1}' | paste -sd: - || true)

echo "windows-test: left out (tests/windows/left-out.txt):"
grep -E '^[a-zA-Z*]' tests/windows/left-out.txt | sed 's/^/  /'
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
exit "$status"

#!/usr/bin/env bash
# make windows: cross-builds the window (morvane.exe) and the command line
# (morvane-cli.exe) with MinGW-w64 and packs them with Qt, their data files
# and a short guide into dist/morvane-windows-x64.zip and the installer
# dist/morvane-setup-x64.exe. The libraries are built once
# (scripts/windows-deps.sh, scripts/windows-qt.sh); afterwards only our own
# code is rebuilt. With "tests", also builds the Windows test programs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build-windows
jobs=${JOBS:-$(nproc)}
targets=(morvane-cli morvane)
[ "${1:-}" = tests ] && targets+=(windows_tests app_tests skin_app_tests cookie_login_tests)

libraries=$(JOBS=$jobs bash scripts/windows-deps.sh | tail -1)

# The text code's tables come from the build machine's iconv.
mkdir -p "$root/host"
tables=$root/host/gb18030_tables.inc
if [ ! -f "$tables" ] || [ src/util/gen_gb18030_tables.cpp -nt "$tables" ]; then
  g++ -std=c++20 -O2 -o "$root/host/gen_gb18030_tables" src/util/gen_gb18030_tables.cpp
  "$root/host/gen_gb18030_tables" "$tables"
fi

# Qt for Windows: built once per machine, outside the work tree.
qt_prefix=$(JOBS=$jobs bash scripts/windows-qt.sh | tail -1)

# Configured on every run (quick when nothing changed): Qt's own toolchain
# file finds Qt and its host tools, then loads ours. A build configured with
# another toolchain (or another Qt) starts afresh.
if [ -f "$root/build/CMakeCache.txt" ] && { ! grep -qF "$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" "$root/build/CMakeCache.txt" ||
                                            ! grep -qF "MORVANE_WINDOWS_PREFIX:PATH=$libraries" "$root/build/CMakeCache.txt"; }; then
  rm -rf "$root/build"
fi
cmake -S . -B "$root/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMORVANE_GUI=ON -DMORVANE_BENCH=OFF -DMORVANE_TESTS=ON \
  -DMORVANE_GB18030_TABLES="$tables" -DMORVANE_WINDOWS_PREFIX="$libraries" > "$root/configure.log" ||
  { cat "$root/configure.log" >&2; exit 1; }
cmake --build "$root/build" -j "$jobs" --target "${targets[@]}"

# The zip and the installer.
bash scripts/windows-package.sh "$root/build/bin" "$qt_prefix"
echo "$qt_prefix" > "$root/qt-prefix"

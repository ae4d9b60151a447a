#!/usr/bin/env bash
# make windows: cross-builds morvane-cli.exe with MinGW-w64 and packs it with
# its data files and a short guide into dist/morvane-windows-x64.zip.
# The libraries are built once (scripts/windows-deps.sh); afterwards only our
# own code is rebuilt. With "tests", also builds the Windows test program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build-windows
jobs=${JOBS:-$(nproc)}
targets=(morvane-cli)
[ "${1:-}" = tests ] && targets+=(windows_tests)

bash scripts/windows-deps.sh

# The text code's tables come from the build machine's iconv.
mkdir -p "$root/host"
tables=$root/host/gb18030_tables.inc
if [ ! -f "$tables" ] || [ src/util/gen_gb18030_tables.cpp -nt "$tables" ]; then
  g++ -std=c++20 -O2 -o "$root/host/gen_gb18030_tables" src/util/gen_gb18030_tables.cpp
  "$root/host/gen_gb18030_tables" "$tables"
fi

if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S . -B "$root/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMORVANE_GUI=OFF -DMORVANE_BENCH=OFF -DMORVANE_TESTS=ON \
    -DMORVANE_GB18030_TABLES="$tables" -DMORVANE_WINDOWS_PREFIX="$root/prefix"
fi
cmake --build "$root/build" -j "$jobs" --target "${targets[@]}"

# The zip: the program, its patterns and the guide, in one folder.
stage=$root/stage/morvane
rm -rf "$root/stage"
mkdir -p "$stage" dist
cp "$root/build/bin/morvane-cli.exe" data/patterns.txt "$stage/"
x86_64-w64-mingw32-strip "$stage/morvane-cli.exe"
# The guide in UTF-8 with a byte-order mark and CR LF, as Notepad reads it.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' docs/windows-guide.txt; } > "$stage/使用说明.txt"
rm -f dist/morvane-windows-x64.zip
(cd "$root/stage" && cmake -E tar cf "$OLDPWD/dist/morvane-windows-x64.zip" --format=zip morvane)
echo "windows: dist/morvane-windows-x64.zip"

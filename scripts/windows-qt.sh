#!/usr/bin/env bash
# Builds Qt 6 (Core, Gui, Widgets, Test and the windows, offscreen and style
# plugins) for Windows with MinGW-w64 from Debian's qt6-base source, as shared
# libraries. Qt is built once per machine into a cache outside the work tree:
#   ${MORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/morvane-windows}/qt-6.4.2-<hash>
# where the hash covers the configure line; a stamp marks a finished build.
# Prints the installed prefix on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-fetch.sh
jobs=${JOBS:-$(nproc)}
cache=${MORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-windows}
qt_version=6.4.2+dfsg-10

# Debian's own Qt of the same version supplies moc, rcc, uic and the other
# host tools. The dfsg source drops wintab (tablet events) and OpenGL is not
# wanted, which also turns off the dynamic OpenGL loader.
options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_icu=OFF -DFEATURE_pkg_config=OFF
  -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF
  -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON
)
hash=$( { echo "$qt_version"; printf '%s\n' "${options[@]}"; cat cmake/mingw-w64.cmake; } | sha256sum | cut -c1-12)
prefix=$cache/qt-6.4.2-$hash
if [ -f "$prefix/.built" ]; then
  echo "windows-qt: Qt 6.4.2 for Windows ready in $prefix" >&2
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/sources"
src=$(windows_fetch qt6-base "$qt_version" "$cache/sources")
work=$cache/work-qt-$hash
log=$cache/qt-$hash.log
echo "windows-qt: building Qt 6.4.2 for Windows (about an hour on two cores; log in $log)" >&2
if [ ! -f "$work/build.ninja" ]; then
  rm -rf "$work"
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" > "$log" 2>&1 ||
    { tail -40 "$log" >&2; exit 1; }
fi
cmake --build "$work" -j "$jobs" >> "$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
cmake --install "$work" >> "$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
touch "$prefix/.built"
rm -rf "$work"
echo "windows-qt: Qt 6.4.2 for Windows ready in $prefix" >&2
echo "$prefix"

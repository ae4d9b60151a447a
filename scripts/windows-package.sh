#!/usr/bin/env bash
# Packs the Windows programs for users:
#   bash scripts/windows-package.sh BIN_DIR QT_PREFIX
# BIN_DIR holds the built morvane.exe, morvane-cli.exe and help.html; QT_PREFIX
# is the Qt 6.4.2 for Windows that morvane.exe was built against (scripts/windows-qt.sh).
# It stages build-windows/stage/Morvane/ the way Qt's deployment tool lays a
# program out (the Qt DLLs beside the programs, plugins in their folders), with
# the MinGW-w64 runtime DLLs they need, Qt's Chinese translations, our data
# files, the guide and the licences, and makes from it
#   dist/morvane-windows-x64.zip   (unpacks into one folder Morvane\)
#   dist/morvane-setup-x64.exe     (per-user installer, scripts/windows-installer.nsi)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: bash scripts/windows-package.sh BIN_DIR QT_PREFIX" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
qt=$(cd "$2" && pwd)
cd "$(dirname "$0")/.."
top=$PWD
root=$top/build-windows
out=$root/stage
stage=$out/Morvane
cache=${MORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-windows}
qt_debian_version=6.4.2+dfsg-10
qt_version=${qt_debian_version%%+*}
mingw_runtime_dirs=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

fail() { echo "windows-package: $*" >&2; exit 1; }
need() { [ -f "$1" ] || fail "$1 is missing${2:+ ($2)}"; }

version=$(sed -n 's/^project(morvane VERSION \([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no 'project(morvane VERSION x.y.z' line in CMakeLists.txt"

# The Qt source the DLLs were built from: its licence files go with them.
qt_source=$cache/sources/qt6-base-${qt_debian_version%-*}
if [ ! -d "$qt_source/src/3rdparty" ]; then
  source scripts/windows-fetch.sh
  qt_source=$(windows_fetch qt6-base "$qt_debian_version" "$cache/sources")
fi

for f in morvane.exe morvane-cli.exe help.html; do need "$bin/$f" "the build's output"; done
for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll plugins/platforms/qwindows.dll \
         plugins/styles/qwindowsvistastyle.dll; do
  need "$qt/$f" "Qt for Windows"
done
need /usr/share/qt6/translations/qtbase_zh_CN.qm "install qt6-translations-l10n"
command -v makensis > /dev/null || fail "makensis is missing: install nsis (make deps does)"

echo "windows-package: staging Morvane $version in $stage"
rm -rf "$stage"
mkdir -p "$stage"/{platforms,styles,imageformats,translations,licenses}

# The programs, stripped; Qt and its plugins as built.
cp "$bin/morvane.exe" "$bin/morvane-cli.exe" "$stage/"
x86_64-w64-mingw32-strip "$stage/morvane.exe" "$stage/morvane-cli.exe"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
shopt -s nullglob
imageformats=("$qt"/plugins/imageformats/*.dll)
shopt -u nullglob
[ ${#imageformats[@]} -gt 0 ] || fail "no image format plugins in $qt/plugins/imageformats"
cp "${imageformats[@]}" "$stage/imageformats/"

# The DLLs the staged files import, and the ones those import: the MinGW-w64
# runtime and any further Qt library are copied beside the programs. A DLL
# that MinGW-w64 has an import library for (lib<name>.a) comes with Windows
# and stays out; anything else not found stops the packaging.
find_in() {  # DIR NAME: the file NAME in DIR, in any letter case
  find "$1" -maxdepth 1 -type f -iname "$2" -print -quit 2>/dev/null
}
is_windows_dll() {
  local base
  base=$(printf '%s' "${1%.*}" | tr 'A-Z' 'a-z')
  case $base in api-ms-win-*|ext-ms-win-*) return 0 ;; esac
  [ -f "/usr/x86_64-w64-mingw32/lib/lib$base.a" ]
}
queue=()
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r') ||
    fail "cannot read the imports of $file"
  while IFS= read -r dll; do
    [ -n "$dll" ] || continue
    key=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    [ -z "${seen[$key]:-}" ] || continue
    seen[$key]=1
    [ -z "$(find_in "$stage" "$dll")" ] || continue
    found=""
    for dir in "${mingw_runtime_dirs[@]}" "$qt/bin"; do
      found=$(find_in "$dir" "$dll")
      [ -z "$found" ] || break
    done
    if [ -n "$found" ]; then
      echo "windows-package: $dll (needed by ${file#"$stage"/}) from $found"
      cp "$found" "$stage/"
      queue+=("$stage/$(basename "$found")")
    elif ! is_windows_dll "$dll"; then
      fail "$dll, needed by ${file#"$stage"/}, is neither a Windows DLL nor found in ${mingw_runtime_dirs[*]} $qt/bin"
    fi
  done <<< "$imports"
done

# Qt's own dialogs and messages in Chinese, where Qt looks for them. Qt's
# deployment tool writes qt_zh_CN.qm as the catalogs of the Qt modules the
# program uses merged into one: here that is qtbase_zh_CN.qm alone. (Debian's
# qt_zh_CN.qm only refers to qtbase_zh_CN.qm and qtmultimedia_zh_CN.qm, and
# QTranslator does not load it while one of them is missing.)
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/qt_zh_CN.qm"

# Our data files and the guide, in UTF-8 with a byte-order mark and CR LF, as Notepad reads it.
cp data/patterns.txt "$bin/help.html" "$stage/"
crlf_bom() { printf '\xEF\xBB\xBF'; sed 's/\r$//; s/$/\r/' "$1"; }
crlf_bom docs/windows-guide.txt > "$stage/使用说明.txt"

# ---------------------------------------------------------------------------
# The licences: of Qt and what it bundles, of the libraries linked into our
# programs, and of the MinGW-w64 runtime. Each one is named in README.txt.
lic=$stage/licenses
listing=$out/licenses-listing.txt
: > "$listing"
add() {  # SOURCE TARGET [DESCRIPTION for README.txt]
  need "$1"
  mkdir -p "$(dirname "$lic/$2")"
  cp "$1" "$lic/$2"
  [ -z "${3:-}" ] || printf '%s\t%s\n' "$2" "$3" >> "$listing"
}

for f in LGPL-3.0-only.txt GPL-3.0-only.txt; do need "$qt_source/LICENSES/$f"; done
crlf_bom /dev/stdin > "$lic/Qt.txt" <<EOF
Qt
==

Morvane uses the Qt $qt_version libraries - Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll
and the plugins in the platforms, styles and imageformats folders - under
the GNU Lesser General Public License version 3 (LGPL-3.0-only.txt; it adds
its permissions to the GNU General Public License version 3 in
GPL-3.0-only.txt).

Qt is Copyright (C) The Qt Company Ltd. and other contributors.

The Qt DLLs are linked dynamically and are not changed by Morvane: you may
replace them with your own build of Qt $qt_version made with MinGW-w64 for
64-bit Windows (GCC 12, POSIX threads), and morvane.exe will use it.

The source of these DLLs is Debian's qt6-base source package, version
$qt_debian_version (Qt $qt_version with Debian's patches), as
published by Debian:
    https://snapshot.debian.org/package/qt6-base/$qt_debian_version/
    (on Debian: apt-get source qt6-base=$qt_debian_version)
It was built as shared libraries for Windows with CMake and MinGW-w64,
using Qt's bundled copies of the libraries listed in README.txt.
Its licence statement for every file is in Qt-debian-copyright.txt.

Qt 中文说明：Morvane 依照 GNU 宽通用公共许可证第 3 版（LGPL v3）使用
Qt $qt_version 的动态链接库（上面所列的 DLL 和插件），未作任何修改；
您可以用自己编译的同版本 Qt 替换它们。源代码：Debian 的 qt6-base
$qt_debian_version 源码包（见上面的地址）。
EOF
printf '%s\t%s\n' "Qt.txt" "Qt: how Morvane uses it and where its source is" >> "$listing"
add "$qt_source/LICENSES/LGPL-3.0-only.txt" LGPL-3.0-only.txt "Qt: GNU Lesser General Public License version 3"
add "$qt_source/LICENSES/GPL-3.0-only.txt" GPL-3.0-only.txt \
  "GNU General Public License version 3 (the base of the LGPL v3 and of the GCC runtime's licence)"
add "$qt_source/debian/copyright" Qt-debian-copyright.txt "Qt: Debian's licence statement for every file of qt6-base $qt_debian_version"

# The libraries bundled in Qt's source (src/3rdparty): their licence files
# and Qt's description of each (qt_attribution.json). The folders of other
# platforms are left out.
json_field() {  # FILE FIELD: the distinct values of a string field
  sed -n 's/^[[:space:]]*"'"$2"'"[[:space:]]*:[[:space:]]*"\(.*\)",\{0,1\}[[:space:]]*$/\1/p' "$1" |
    sed 's/\\"/"/g' | awk '!seen[$0]++'
}
for dir in "$qt_source"/src/3rdparty/*/; do
  name=$(basename "$dir")
  case $name in android|gradle|wasm|xcb) continue ;; esac
  json=${dir}qt_attribution.json
  files=()
  while IFS= read -r f; do [ -f "$dir$f" ] && files+=("$f"); done < <(
    { grep -ho '"LicenseFile"[[:space:]]*:[[:space:]]*"[^"]*"' "$json" 2>/dev/null | sed 's/.*"\([^"]*\)"$/\1/' || true
      find "$dir" -maxdepth 1 -type f \( -iname '*licen[cs]e*' -o -iname 'copying*' -o -iname 'copyright*' \) \
        -printf '%f\n'; } | LC_ALL=C sort -u)
  [ -f "$json" ] && files+=(qt_attribution.json)
  [ ${#files[@]} -gt 0 ] || continue
  for f in "${files[@]}"; do add "$dir$f" "Qt-third-party/$name/$(basename "$f")"; done
  what=$name
  if [ -f "$json" ]; then
    title=$(json_field "$json" Name | head -1)
    licences=$(json_field "$json" License | paste -sd';' | sed 's/;/; /g')
    what="${title:-$name}${licences:+, $licences}"
  fi
  names=$(for f in "${files[@]}"; do basename "$f"; done | paste -sd' ')
  printf '%s\t%s\n' "Qt-third-party/$name/" "bundled in Qt's source: $what ($names)" >> "$listing"
done

add "$cache/sources/curl-7.88.1/COPYING" curl.txt "libcurl 7.88.1 (linked into our programs)"
add "$cache/sources/pcre2-10.42/LICENCE" pcre2.txt "PCRE2 10.42 (linked into our programs)"
crlf_bom /dev/stdin > "$lic/sqlite.txt" <<'EOF'
SQLite 3.40.1 (linked into our programs) is in the public domain: its authors have dedicated the code to it (https://www.sqlite.org/copyright.html).
EOF
printf '%s\t%s\n' sqlite.txt "SQLite 3.40.1 (linked into our programs): public domain" >> "$listing"
add /usr/share/doc/libz-mingw-w64-dev/copyright zlib.txt "zlib (linked into our programs; Debian's libz-mingw-w64)"
add /usr/share/doc/nlohmann-json3-dev/copyright nlohmann-json.txt "JSON for Modern C++ (nlohmann-json, MIT; compiled into our programs)"
add /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime.txt \
  "GCC runtime: libstdc++-6.dll, libgcc_s_seh-1.dll and the code linked into our programs (GPL v3 with the GCC Runtime Library Exception)"
add /usr/share/doc/mingw-w64-common/copyright mingw-w64.txt \
  "MinGW-w64 runtime and winpthreads: libwinpthread-1.dll and the code linked into our programs"

crlf_bom /dev/stdin > "$lic/README.txt" <<EOF
Morvane 使用的第三方软件及其许可证 / Third-party software in Morvane and its licences

Morvane 依照 GNU 宽通用公共许可证第 3 版（LGPL v3）使用 Qt $qt_version：Qt 的 DLL 未经修改，
您可以自行替换；说明和源代码的位置见 Qt.txt。其余软件的许可证见下列文件。

Morvane uses Qt $qt_version under the GNU LGPL version 3: its DLLs are unchanged and
may be replaced by you; Qt.txt says how and where the source is. The files
of this folder:

$(LC_ALL=C sort "$listing" | awk -F'\t' '{ gsub("/", "\\\\", $1); printf "  %s\n      %s\n", $1, $2 }')
EOF
rm -f "$listing"

# The installer's licence page: the list above, then the Qt notice.
{ cat "$lic/README.txt"; printf '\r\n\r\n'; tail -c +4 "$lic/Qt.txt"; } > "$out/license-page.txt"

# The uninstaller removes exactly what was staged.
{
  echo "; Generated by scripts/windows-package.sh from the staged files."
  (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r f; do
    printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
  done
  (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while IFS= read -r d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
  done
} > "$out/installed-files.nsh"

# ---------------------------------------------------------------------------
mkdir -p dist
rm -f dist/morvane-windows-x64.zip dist/morvane-setup-x64.exe
(cd "$out" && cmake -E tar cf "$top/dist/morvane-windows-x64.zip" --format=zip Morvane)
echo "windows-package: dist/morvane-windows-x64.zip"

makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DFILELIST="$out/installed-files.nsh" \
  -DLICENSE_PAGE="$out/license-page.txt" -DOUTFILE="$top/dist/morvane-setup-x64.exe" scripts/windows-installer.nsi
echo "windows-package: dist/morvane-setup-x64.exe (Morvane $version)"

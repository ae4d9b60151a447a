#!/usr/bin/env bash
# Builds the libraries of the Windows program (libcurl over Schannel, PCRE2
# with JIT, SQLite) with MinGW-w64 from Debian's source packages, as static
# libraries, once per machine, into the same cache as Qt for Windows:
#   ${MORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/morvane-windows}/libraries-<hash>
# (the hash covers this script and the toolchain file). A finished library
# is kept: a second run only checks the stamps. The machine's apt
# configuration is left alone: the source lists live in the cache.
# Prints the prefix on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${MORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-windows}
root=$cache
hash=$(cat "$0" cmake/mingw-w64.cmake | sha256sum | cut -c1-12)
prefix=$cache/libraries-$hash
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}

# Versions of the main suite, whose source packages are complete.
curl_version=7.88.1-10+deb12u15
pcre2_version=10.42-1
sqlite_version=3.40.1-2+deb12u2

source scripts/windows-fetch.sh
mkdir -p "$prefix"
fetch() { windows_fetch "$1" "$2" "$cache/sources"; }

toolchain=$PWD/cmake/mingw-w64.cmake
cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
              -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

if [ ! -f "$prefix/.pcre2-$pcre2_version" ]; then
  src=$(fetch pcre2 "$pcre2_version")
  echo "windows-deps: building PCRE2 $pcre2_version"
  cmake -S "$src" -B "$root/work/pcre2" "${cmake_common[@]}" \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF \
    -DPCRE2_SUPPORT_LIBEDIT=OFF > "$root/work-pcre2.log"
  cmake --build "$root/work/pcre2" -j "$jobs" >> "$root/work-pcre2.log"
  cmake --install "$root/work/pcre2" >> "$root/work-pcre2.log"
  touch "$prefix/.pcre2-$pcre2_version"
fi

if [ ! -f "$prefix/.curl-$curl_version" ]; then
  src=$(fetch curl "$curl_version")
  echo "windows-deps: building libcurl $curl_version (Schannel)"
  cmake -S "$src" -B "$root/work/curl" "${cmake_common[@]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_STATICLIB=ON -DENABLE_UNICODE=ON \
    -DHTTP_ONLY=ON > "$root/work-curl.log"
  cmake --build "$root/work/curl" -j "$jobs" >> "$root/work-curl.log"
  cmake --install "$root/work/curl" >> "$root/work-curl.log"
  touch "$prefix/.curl-$curl_version"
fi
# SQLite: the source package holds SQLite's source tree, not the single-file
# source (sqlite3.c) that builds the library. Its own build, configured for
# the build machine, writes that file (with tclsh); MinGW-w64 compiles it.
#   SQLITE_THREADSAFE=1           the journal's writer thread and the thread
#                                 that opened it share one connection
#   SQLITE_OMIT_LOAD_EXTENSION    the program loads no SQLite extensions, so
#                                 the library carries no code that loads DLLs
# The journal sets its own synchronous level (NORMAL, with WAL), so no
# default of the library is changed for it.
if [ ! -f "$prefix/.sqlite3-$sqlite_version" ]; then
  src=$(fetch sqlite3 "$sqlite_version")
  echo "windows-deps: building SQLite $sqlite_version"
  work=$root/work/sqlite3
  rm -rf "$work"
  mkdir -p "$work/source"
  (cd "$work/source" && "$src/configure" --disable-tcl --disable-readline --disable-load-extension &&
     make sqlite3.c) > "$root/work-sqlite3.log" 2>&1
  $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$work/source/sqlite3.c" -o "$work/sqlite3.o" >> "$root/work-sqlite3.log" 2>&1
  rm -f "$work/libsqlite3.a"
  $host-ar rcs "$work/libsqlite3.a" "$work/sqlite3.o"
  mkdir -p "$prefix/lib" "$prefix/include"
  install -m 644 "$work/libsqlite3.a" "$prefix/lib/libsqlite3.a"
  install -m 644 "$work/source/sqlite3.h" "$prefix/include/sqlite3.h"
  touch "$prefix/.sqlite3-$sqlite_version"
fi
echo "windows-deps: ready in $prefix" >&2
echo "$prefix"

#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Idempotent: packages already present are not touched; apt-get update runs at most once.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libpcre2-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev
  ripgrep time curl bc aria2 openssl
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk xvfb xauth imagemagick
  clang libclang-rt-14-dev
  gcc-mingw-w64-i686
  # The Windows program: MinGW-w64, its zlib, wine to test it, and
  # dpkg-dev, which unpacks the source packages of the other libraries.
  # tcl makes SQLite's single-file source from its source package.
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 dpkg-dev tcl
  # The Windows installer (scripts/windows-installer.nsi), and the end-to-end
  # check that drives the installed window with X input events.
  nsis xdotool xclip python3
  # The image-space login window's embedded browser: Qt WebEngine and its
  # helper process (QtWebEngineProcess), which the program starts at run time.
  qt6-webengine-dev libqt6webenginecore6-bin libqt6webengine6-data
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

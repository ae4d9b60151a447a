#!/usr/bin/env bash
# Makes docs/login-window.png (the image-space login window on the login form
# of the loopback image space) and docs/login-window-folders.png (after the
# login and "刷新", the second folder chosen), under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target login_shot > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A browser profile of its own, and Chromium kept off the network: anything
# but the loopback server goes to a proxy that is not there.
export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:+$QTWEBENGINE_CHROMIUM_FLAGS }--disable-background-networking --proxy-server=127.0.0.1:9"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 640x540x24" build/bin/login_shot "$PWD/docs"
echo "docs/login-window.png and docs/login-window-folders.png written"

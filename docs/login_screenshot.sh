#!/usr/bin/env bash
# Makes, under a virtual X display, against the loopback image space:
#   docs/login-window.png           the image-space login window on the login form
#   docs/login-window-folders.png   after the login and "刷新", the second folder chosen (then confirmed)
#   docs/login-window-reopened.png  the window of the next start: the folders listed by
#                                   themselves, the confirmed folder chosen
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target login_shot morvane-imagespace-server > /dev/null
work=$(mktemp -d)
port=18095
build/bin/morvane-imagespace-server --port $port > /dev/null 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/redaction/manager.htm" && break; sleep 0.1; done
# A browser profile and a saved login of their own, and Chromium kept off the
# network: anything but the loopback server goes to a proxy that is not there.
export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:+$QTWEBENGINE_CHROMIUM_FLAGS }--disable-background-networking --proxy-server=127.0.0.1:9"
for mode in "" --reopened; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 640x540x24" build/bin/login_shot $mode "$PWD/docs" "http://127.0.0.1:$port"
done
echo "docs/login-window.png, docs/login-window-folders.png and docs/login-window-reopened.png written"

#!/usr/bin/env bash
# Makes docs/skin-attached.png (the main window with the skin attached, as
# start-up leaves it) and docs/skin-adjusted.png (after a colour adjustment
# with the hidden sliders), under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target skin_shot
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1100x768x24" \
  build/bin/skin_shot "$PWD/docs/skin-attached.png" "$PWD/docs/skin-adjusted.png"
echo "docs/skin-attached.png and docs/skin-adjusted.png written"

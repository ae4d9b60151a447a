#!/usr/bin/env bash
# Makes docs/report-upload.png: the report window after a run in upload mode
# against the loopback servers, with pictures the image space refused,
# pictures removed as protected and a picture that is gone, under a virtual
# X display.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target report_shot > /dev/null
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 900x760x24" build/bin/report_shot "$PWD/docs/report-upload.png"
echo "docs/report-upload.png written"

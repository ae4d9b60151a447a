#!/usr/bin/env bash
# HTTP download benchmark: 1,000 small pictures from a loopback server, two at
# a time, against curl --parallel --parallel-max 2. Prints the ratio.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${BUILD_DIR:-$here/../build}/bin/http_bench"
if [ ! -x "$bin" ]; then
  echo "http_bench is not built; run: cmake --preset default && cmake --build --preset default" >&2
  exit 1
fi
"$bin" "${1:-1000}"

#!/usr/bin/env bash
# The demo: list the pictures of the sample package shipped in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
pkg=examples/shop.csv
echo "== morvane-cli list $pkg"
build/bin/morvane-cli list "$pkg"
echo "== $(build/bin/morvane-cli list "$pkg" 2>/dev/null | wc -l) picture addresses found in $pkg"

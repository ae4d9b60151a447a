#!/usr/bin/env bash
# Runs every benchmark of the project, one script per benchmark.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/http_bench.sh"

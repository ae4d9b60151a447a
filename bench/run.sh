#!/usr/bin/env bash
# Runs every benchmark and prints its figures.
set -euo pipefail
cd "$(dirname "$0")"
for b in load_bench.sh http_bench.sh move_bench.sh upload_bench.sh resume_bench.sh gui_bench.sh; do
  echo "== $b"
  bash "./$b"
done

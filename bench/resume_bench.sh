#!/usr/bin/env bash
# Runs killed at a random point and run again: a 2,000-picture local move and
# a 500-picture upload move, each killed with SIGKILL and rerun, three rounds.
# Prints what each rerun transferred again beyond the pictures the killed run
# had not asked for (goal: at most the number of workers, 2).
#   bench/resume_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
"$bin/resume_bench" --cli "$bin/morvane-cli" --gen "$bin/gen_package" --rounds "${1:-3}"

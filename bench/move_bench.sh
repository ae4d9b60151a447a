#!/usr/bin/env bash
# Whole moves against the loopback picture server, compared with download
# tools fetching the same pictures.
#   bench/move_bench.sh [large|latency|all]
#   large:   a 100 MB package with 20,000 picture rows, zero latency, against
#            curl --parallel --parallel-max 2; peak memory of the move
#   latency: 2,000 pictures answered after 20 ms, against aria2c -j2 and
#            curl --parallel-max 2; then --workers 8 against 8 connections
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
which=${1:-all}
work=${TMPDIR:-/tmp}/morvane-bench
mkdir -p "$work"
# Every move starts from an empty state folder: no run journal of the user's,
# none of an earlier benchmark.
export XDG_STATE_HOME=$work/move-state
rm -rf "$XDG_STATE_HOME"

server_pid=""
start_server() {  # port latency_ms
  "$bin/morvane-picture-server" --port "$1" --latency-ms "$2" > /dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$1/img/ready.jpg" && return 0; sleep 0.1; done
  echo "move_bench: the picture server did not start on port $1" >&2
  exit 1
}
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; server_pid=""; }
trap stop_server EXIT

now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc -l; }

# curl with N parallel transfers, each picture to a file.
time_curl() {  # urls parallel
  local dir=$work/curl-out config=$work/curl.cfg
  rm -rf "$dir"; mkdir -p "$dir"
  awk -v d="$dir" '{ printf "url = \"%s\"\noutput = \"%s/%d\"\n", $0, d, NR }' "$1" > "$config"
  local t; t=$(now)
  curl --parallel --parallel-max "$2" -s --no-progress-meter -K "$config"
  elapsed "$t"
}

time_aria2() {  # urls parallel
  local dir=$work/aria2-out
  rm -rf "$dir"; mkdir -p "$dir"
  local t; t=$(now)
  aria2c -q -j "$2" -x 1 --max-connection-per-server="$2" --auto-file-renaming=false --allow-overwrite=true \
    --console-log-level=error -d "$dir" -i "$1"
  elapsed "$t"
}

# A fresh copy of a package moved with N workers; prints seconds and peak KB.
time_move() {  # package workers
  local dir=$work/move; rm -rf "$dir"; mkdir -p "$dir"
  cp "$1" "$dir/p.csv"; : > "$dir/options.ini"
  local t; t=$(now)
  /usr/bin/time -f '%M' -o "$dir/peak" "$bin/morvane-cli" move "$dir/p.csv" --workers "$2" --settings "$dir/options.ini" \
    > /dev/null 2> "$dir/log" || { echo "move failed:"; tail -n 3 "$dir/log"; exit 1; }
  echo "$(elapsed "$t") $(cat "$dir/peak")"
}

if [ "$which" = large ] || [ "$which" = all ]; then
  port=18091
  start_server $port 0
  pkg=$work/move-100mb.csv
  [ -s "$pkg" ] || "$bin/gen_package" --out "$pkg" --size-mb 100 --pictures 20000 --base "http://127.0.0.1:$port/img/"
  "$bin/morvane-cli" list "$pkg" 2>/dev/null | cut -c2- > "$work/urls-large.txt"
  rows=$(wc -l < "$work/urls-large.txt"); bytes=$(stat -c %s "$pkg")
  read -r t_move peak < <(time_move "$pkg" 2)
  t_curl=$(time_curl "$work/urls-large.txt" 2)
  stop_server
  printf 'large: %d MB package, %d pictures: move %.2f s; curl --parallel-max 2 %.2f s; ratio %.2f (goal <= 2)\n' \
    $((bytes / 1048576)) "$rows" "$t_move" "$t_curl" "$(echo "$t_move / $t_curl" | bc -l)"
  printf 'large: peak memory %.0f MB; limit 4 x package + 64 MB = %.0f MB\n' "$(echo "$peak / 1024" | bc -l)" \
    "$(echo "(4 * $bytes) / 1048576 + 64" | bc -l)"
fi

if [ "$which" = latency ] || [ "$which" = all ]; then
  port=18092
  start_server $port 20
  pkg=$work/move-latency.csv
  [ -s "$pkg" ] || "$bin/gen_package" --out "$pkg" --items 480 --pictures 2000 --base "http://127.0.0.1:$port/img/"
  "$bin/morvane-cli" list "$pkg" 2>/dev/null | cut -c2- > "$work/urls-latency.txt"
  rows=$(wc -l < "$work/urls-latency.txt")
  for n in 2 8; do
    read -r t_move _ < <(time_move "$pkg" $n)
    t_curl=$(time_curl "$work/urls-latency.txt" $n)
    t_aria=$(time_aria2 "$work/urls-latency.txt" $n)
    best=$(echo "if ($t_curl < $t_aria) $t_curl else $t_aria" | bc -l)
    printf 'latency 20 ms, %d pictures, %d workers: move %.2f s; curl %.2f s; aria2c %.2f s; ratio to the faster %.2f (goal <= 1.15)\n' \
      "$rows" $n "$t_move" "$t_curl" "$t_aria" "$(echo "$t_move / $best" | bc -l)"
  done
  stop_server
fi

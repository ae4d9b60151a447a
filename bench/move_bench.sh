#!/usr/bin/env bash
# Whole moves against the loopback picture server, compared with download
# tools fetching the same pictures.
#   bench/move_bench.sh [large|text|latency|all] [ROUNDS]   (default 3)
#   large:   a 100 MB package with 20,000 picture rows, zero latency, against
#            curl --parallel --parallel-max 2; peak memory of the move
#   text:    a text-heavy package (2,000 items, 10 pictures and about 60,000
#            characters of description each, about 84 MB), zero latency,
#            against the downloads alone (curl --parallel-max 2): goal 1.1
#   latency: 1,000 pictures answered after 20 ms, 2 workers, against the
#            faster of aria2c -j2 and curl --parallel-max 2 (goal 1.05) and
#            the latency floor, pictures x latency / connections (goal
#            1.15); then --workers 8 against 8 connections
# Each figure is the best of ROUNDS runs, the sides taking turns.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
which=${1:-all}
rounds=${2:-3}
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
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# curl with N parallel transfers, each picture to a file.
time_curl() {  # urls parallel
  local dir=$work/curl-out config=$work/curl.cfg
  rm -rf "$dir"; mkdir -p "$dir"
  awk -v d="$dir" '{ printf "url = \"%s\"\noutput = \"%s/%d\"\n", $0, d, NR }' "$1" > "$config"
  sync  # the files of the last run written out first, for every side alike
  local t; t=$(now)
  curl --parallel --parallel-max "$2" -s --no-progress-meter -K "$config"
  elapsed "$t"
}

time_aria2() {  # urls parallel
  local dir=$work/aria2-out
  rm -rf "$dir"; mkdir -p "$dir"
  sync
  local t; t=$(now)
  aria2c -q -j "$2" -x 1 --max-connection-per-server="$2" --auto-file-renaming=false --allow-overwrite=true \
    --console-log-level=error -d "$dir" -i "$1"
  elapsed "$t"
}

# A fresh copy of a package moved with N workers; prints seconds and peak KB.
time_move() {  # package workers
  local dir=$work/move; rm -rf "$dir"; mkdir -p "$dir"
  cp "$1" "$dir/p.csv"; : > "$dir/options.ini"
  sync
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

if [ "$which" = text ] || [ "$which" = all ]; then
  port=18093
  start_server $port 0
  pkg=$work/move-text.csv
  [ -s "$pkg" ] || "$bin/gen_package" --out "$pkg" --items 2000 --per-item 10 --pictures 20000 --words 930 --emoji 16 \
    --base "http://127.0.0.1:$port/img/"
  "$bin/morvane-cli" list "$pkg" 2>/dev/null | cut -c2- > "$work/urls-text.txt"
  rows=$(wc -l < "$work/urls-text.txt"); bytes=$(stat -c %s "$pkg")
  t_move=""; t_curl=""
  for _ in $(seq "$rounds"); do
    read -r t _ < <(time_move "$pkg" 2); t_move=$(min "$t_move" "$t")
    t_curl=$(min "$t_curl" "$(time_curl "$work/urls-text.txt" 2)")
  done
  stop_server
  printf 'text: %d MB text-heavy package, %d pictures: move %.2f s; downloads alone (curl --parallel-max 2) %.2f s; ratio %.2f (goal <= 1.1)\n' \
    $((bytes / 1048576)) "$rows" "$t_move" "$t_curl" "$(echo "$t_move / $t_curl" | bc -l)"
fi

if [ "$which" = latency ] || [ "$which" = all ]; then
  port=18092
  latency_ms=20
  start_server $port $latency_ms
  pkg=$work/move-latency-1000.csv
  [ -s "$pkg" ] || "$bin/gen_package" --out "$pkg" --items 250 --pictures 1000 --base "http://127.0.0.1:$port/img/"
  "$bin/morvane-cli" list "$pkg" 2>/dev/null | cut -c2- > "$work/urls-latency.txt"
  rows=$(wc -l < "$work/urls-latency.txt")
  for n in 2 8; do
    t_move=""; t_curl=""; t_aria=""
    for _ in $(seq "$rounds"); do
      read -r t _ < <(time_move "$pkg" $n); t_move=$(min "$t_move" "$t")
      t_curl=$(min "$t_curl" "$(time_curl "$work/urls-latency.txt" $n)")
      t_aria=$(min "$t_aria" "$(time_aria2 "$work/urls-latency.txt" $n)")
    done
    best=$(min "$t_curl" "$t_aria")
    floor=$(echo "$rows * $latency_ms / 1000 / $n" | bc -l)
    if [ $n = 2 ]; then goals=' (goal <= 1.05)'; floor_goal=' (goal <= 1.15)'; else goals=''; floor_goal=''; fi
    printf 'latency %d ms, %d pictures, %d workers: move %.2f s; curl %.2f s; aria2c %.2f s; ratio to the faster %.2f%s; latency floor %.2f s, ratio %.2f%s\n' \
      $latency_ms "$rows" $n "$t_move" "$t_curl" "$t_aria" "$(echo "$t_move / $best" | bc -l)" "$goals" \
      "$floor" "$(echo "$t_move / $floor" | bc -l)" "$floor_goal"
  done
  stop_server
fi

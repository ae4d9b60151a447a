#!/usr/bin/env bash
# The desktop window, driven offscreen, against morvane-cli move on the same
# 100 MB package of 20,000 pictures from the loopback picture server.
# Both include loading the package. Goal: window <= 1.2 x command line.
#   bench/gui_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
runs=${1:-3}
work=${TMPDIR:-/tmp}/morvane-bench
mkdir -p "$work"
[ -x "$bin/gui_bench" ] || { echo "gui_bench: build with MORVANE_GUI=ON first" >&2; exit 1; }

port=18093
"$bin/morvane-picture-server" --port $port --latency-ms 0 > /dev/null 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/img/ready.jpg" && break; sleep 0.1; done

pkg=$work/gui-100mb.csv
[ -s "$pkg" ] || "$bin/gen_package" --out "$pkg" --size-mb 100 --pictures 20000 --base "http://127.0.0.1:$port/img/"

now() { date +%s.%N; }
best_cli=""; best_gui=""; stall=0; lines=0
for _ in $(seq "$runs"); do
  dir=$work/gui-move; rm -rf "$dir"; mkdir -p "$dir"; cp "$pkg" "$dir/p.csv"; : > "$dir/options.ini"
  t=$(now)
  "$bin/morvane-cli" move "$dir/p.csv" --workers 2 --settings "$dir/options.ini" > /dev/null 2> "$dir/log" \
    || { echo "cli move failed:"; tail -n 3 "$dir/log"; exit 1; }
  t_cli=$(echo "$(now) - $t" | bc -l)

  rm -rf "$dir"; mkdir -p "$dir"; cp "$pkg" "$dir/p.csv"
  t=$(now)
  read -r _ stall lines < <(QT_QPA_PLATFORM=offscreen "$bin/gui_bench" "$dir/p.csv" --workers 2 2> "$dir/gui.log")
  t_gui=$(echo "$(now) - $t" | bc -l)
  [ -z "$best_cli" ] || [ "$(echo "$t_cli < $best_cli" | bc -l)" = 1 ] && best_cli=$t_cli
  [ -z "$best_gui" ] || [ "$(echo "$t_gui < $best_gui" | bc -l)" = 1 ] && best_gui=$t_gui
done
rows=$("$bin/morvane-cli" list "$pkg" 2>/dev/null | wc -l)
printf 'window: %d MB package, %d pictures, best of %d: window %.2f s; morvane-cli move %.2f s; ratio %.2f (goal <= 1.2)\n' \
  $(( $(stat -c %s "$pkg") / 1048576 )) "$rows" "$runs" "$best_gui" "$best_cli" "$(echo "$best_gui / $best_cli" | bc -l)"
printf 'window: longest time without handling events %d ms; %d log lines shown\n' "$stall" "$lines"

#!/usr/bin/env bash
# Host CPU time per wall second, in per cent, of Quillon in its 1280 x 960
# window on an Xvfb display of its own (no vsync there), measured over 8 s:
#   present_cpu.sh QUILLON GAME_DIR DISPLAY_NUMBER still|scene [VAR=VALUE]...
# still: from the moment the game folder's stand-in holds its picture
# (HOLDING.TXT in its save folder); scene: from 5 s after start, while its
# space scene runs.
set -euo pipefail
quillon=$1 game=$2 display=$3 what=$4
shift 4
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$work/run"
cp "$quillon" "$work/run/quillon"
printf 'game=%s\n' "$game" > "$work/run/quillon.ini"
(cd "$work/run" && exec env DISPLAY=":$display" SDL_AUDIO_DRIVER=dummy "$@" ./quillon >/dev/null 2>&1) &
pid=$!
pids+=($pid)
if [ "$what" = still ]; then
  for _ in $(seq 300); do [ -f "$work/run/save/HOLDING.TXT" ] && break; sleep 0.1; done
  [ -f "$work/run/save/HOLDING.TXT" ] || { echo "present_cpu: the stand-in never held its picture" >&2; exit 1; }
  sleep 1
else
  sleep 5
fi
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(cpu)
start=$(date +%s.%N)
sleep 8
after=$(cpu)
end=$(date +%s.%N)
awk -v a="$before" -v b="$after" -v s="$start" -v e="$end" -v t="$ticks" 'BEGIN { printf "%.0f\n", (b - a) / t / (e - s) * 100 }'

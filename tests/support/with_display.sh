#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own: usage: with_display.sh DISPLAY_NUMBER COMMAND [ARGUMENT...]
set -euo pipefail
display=$1
shift
Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=":$display" SDL_AUDIO_DRIVER=dummy "$@"

#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own: usage: with_display.sh DISPLAY_NUMBER COMMAND [ARGUMENT...]
set -euo pipefail
display=$1
shift
# A server of an earlier run on this display may still be ending: the new
# one would find the display taken, and the command would meet the old one.
for _ in $(seq 50); do [ -e "/tmp/.X$display-lock" ] || break; sleep 0.1; done
Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
kill -0 $server 2>/dev/null || { echo "with_display.sh: Xvfb could not take display :$display" >&2; exit 1; }
# Under the sanitizers: the system's X11 and OpenGL libraries, unloaded at
# exit, leave allocations LeakSanitizer cannot even name; our own code is
# leak-checked by the tests that open no display.
DISPLAY=":$display" SDL_AUDIO_DRIVER=dummy LSAN_OPTIONS=detect_leaks=0 "$@"

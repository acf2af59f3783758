#!/usr/bin/env bash
# End-to-end tests of the application on the demo, in a real window under
# Xvfb with a window manager: usage: end_to_end.sh CASE BUILD_DIR DISPLAY_NUMBER
set -euo pipefail
case_name=$1
build=$(cd "$2" && pwd)
export DISPLAY=:$3
export SDL_AUDIO_DRIVER=dummy
# Under the sanitizers: the system's X11 and audio libraries, unloaded by
# SDL_Quit, leave allocations LeakSanitizer cannot even name; our own code is
# leak-checked by the unit tests and the runner.
export LSAN_OPTIONS=detect_leaks=0
title="Quillon 0.1.2-alpha - Star Trek: The Next Generation, A Final Unity"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if mountpoint -q "$work/run" 2>/dev/null; then
    sleep 0.5 # the program's last files closed
    umount "$work/run" 2>/dev/null || umount -l "$work/run" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/status" ] && echo "  exit status: $(cat "$work/status")" >&2
  [ -s "$work/out.txt" ] && sed 's/^/  output: /' "$work/out.txt" >&2
  [ -f "$work/run/quillon.log" ] && sed 's/^/  log: /' "$work/run/quillon.log" >&2
  exit 1
}

screen=1920x1200x24
case "$case_name" in gl_scaling|gl_hires_off) screen=1920x1080x24 ;; esac # fullscreen at a common size that is no whole multiple
Xvfb "$DISPLAY" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# Openbox as Debian sets it up, but for its Print Screen bindings (a
# screenshot program): Quillon takes that key itself.
python3 - /etc/xdg/openbox/rc.xml "$work/openbox.xml" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
open(sys.argv[2], 'w').write(re.sub(r'<keybind key="(A-)?Print">.*?</keybind>', '', text, flags=re.S))
PY
openbox --config-file "$work/openbox.xml" >/dev/null 2>&1 &
pids+=($!)
# The window manager says it manages the display by a property on the root
# window; on a busy machine that can take seconds, and Alt+F4 before it
# closes nothing.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# The program keeps its settings, log and save folder beside its executable.
mkdir -p "$work/run"
cp "$build/app/quillon" "$work/run/"
case "$case_name" in
  first_start|no_file_dialog) ;;
  stale_game) printf 'game=%s\ncpu=auto\n' "$work/gone" > "$work/run/quillon.ini" ;;
  natives) printf 'game=%s\nnative=shadow\n' "$build/standin" > "$work/run/quillon.ini" ;;
  natives_other_program) printf 'game=%s\nnative.rand=replace\n' "$build/demo" > "$work/run/quillon.ini" ;;
  hires3d) printf 'game=%s\nhires3d=2\ntextures=dump\n' "$build/standin" > "$work/run/quillon.ini" ;;
  fast_forward_clock)
    mkdir -p "$work/paced"
    QLN_ELF2LE="$build/tools/elf2le" QLN_GUEST_LIB="$build/guest-lib" "$(dirname "$0")/../../scripts/guest-cc" \
      -o "$work/paced/PACED.OVL" "$(dirname "$0")/../../guest/tests/window/paced.c"
    # A fixed speed the host runs four times over: the program polls, it never idles.
    printf 'program=%s\ndata=%s\ncpu=20000\n' "$work/paced/PACED.OVL" "$work/paced" > "$work/run/quillon.ini" ;;
  smooth3d)
    # The space scene at 15 frames a second for 13 seconds, smoothed.
    QLN_ELF2LE="$build/tools/elf2le" QLN_GUEST_LIB="$build/guest-lib" "$(dirname "$0")/../../scripts/standin" \
      -D STANDIN_FPS=15 -D STANDIN_FRAMES=200 "$work/game" >/dev/null
    printf 'game=%s\nhires3d=2\nsmooth3d=on\n' "$work/game" > "$work/run/quillon.ini" ;;
  bad_texture)
    # The space scene held on its third frame, one of its textures on no page.
    QLN_ELF2LE="$build/tools/elf2le" QLN_GUEST_LIB="$build/guest-lib" "$(dirname "$0")/../../scripts/standin" \
      -D STANDIN_FRAMES=3 -D STANDIN_HOLD -D STANDIN_BAD_TEXTURE "$work/game" >/dev/null
    printf 'game=%s\n' "$work/game" > "$work/run/quillon.ini" ;;
  gl_*)
    # The stand-in's space scene held still on its third frame, without the
    # translucent shield (OpenGL blends it by alpha, the software path
    # through the game's tables).
    QLN_ELF2LE="$build/tools/elf2le" QLN_GUEST_LIB="$build/guest-lib" "$(dirname "$0")/../../scripts/standin" \
      -D STANDIN_FRAMES=3 -D STANDIN_HOLD -D STANDIN_OPAQUE "$work/game" >/dev/null
    printf 'game=%s\n' "$work/game" > "$work/run/quillon.ini" ;;
  *) echo "game=$build/demo" > "$work/run/quillon.ini" ;;
esac

# No desktop portal and no zenity: SDL's own X11 message boxes on every machine,
# and a file dialog that cannot open.
mkdir -p "$work/no-programs"
start() { # optional: VAR=VALUE settings for the program's environment
  rm -f "$work/status" "$work/run/quillon.log" # a run before this one must not answer for it
  (cd "$work/run" && record_status env -u DBUS_SESSION_BUS_ADDRESS PATH="$work/no-programs" "$@" ./quillon) &
  pids+=($!)
}
record_status() { # command: runs it, its output to out.txt, then its exit status, whatever it is, to status
  local status=0
  "$@" > "$work/out.txt" 2>&1 || status=$?
  # Whole or not at all: wait_exit must never read a half-written file.
  echo $status > "$work/status.part"
  mv "$work/status.part" "$work/status"
}
wait_started() { # the log's last start-up line: the window is final by then
  for _ in $(seq 100); do
    grep -q "^game clock" "$work/run/quillon.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the program did not start"
}
wait_window() { # exact window name -> window id (message boxes are found this way too)
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree 2>/dev/null | awk -v name="$1" 'index($0, "\"" name "\":") { print $1; exit }')
    [ -n "$id" ] && { echo $((id)); return 0; }
    sleep 0.1
  done
  return 1
}
wait_exit() {
  for _ in $(seq 200); do [ -f "$work/status" ] && { cat "$work/status"; return 0; }; sleep 0.1; done
  where_stuck
  fail "the program did not end"
}
where_stuck() { # what each thread of a program that does not end is waiting for
  for pid in $(pgrep -x quillon); do
    echo "--- quillon $pid:" >&2
    for task in /proc/"$pid"/task/*; do echo "  thread ${task##*/}: $(cat "$task/comm") in $(cat "$task/wchan")" >&2; done
    command -v gdb >/dev/null && gdb -p "$pid" -batch -ex "thread apply all bt 20" 2>/dev/null | grep -E '^(Thread|#)' >&2
  done
}
wait_line() { # an exact log line, written soon
  for _ in $(seq 100); do grep -qxF "$1" "$work/run/quillon.log" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
geometry() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
press_in_box() { # message box id, key: the box takes keys once it has settled
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  sleep 0.5
  xdotool key "$2"
}
keys_log() { tr '\n' ' ' < "$work/run/save/KEYS.TXT"; }
menu_keys() { # window, keys: one at a time, as a player presses them
  local window=$1
  shift
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.4
  done
}
log_value() { # sed pattern with one group -> the group from the log's last matching line
  sed -n "s/$1/\\1/p" "$work/run/quillon.log" | tail -n 1
}
same_picture() { # two screenshots, identical
  compare -metric AE "$1" "$2" null: 2>"$work/ae.txt" || true
  [ "$(cut -d' ' -f1 < "$work/ae.txt")" = 0 ]
}
start_held() { # environment setting: the program on the held stand-in, its window in $window once the frame holds
  rm -f "$work/run/save/HOLDING.TXT"
  start "$1"
  wait_started
  window=$(wait_window "$title") || fail "no window with $1"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  for _ in $(seq 200); do [ -f "$work/run/save/HOLDING.TXT" ] && break; sleep 0.1; done
  [ -f "$work/run/save/HOLDING.TXT" ] || fail "the stand-in never held its frame with $1"
}
escape_until_exit() { # window: a key the game gets before it hooks the keyboard is lost, so Escape again until it ends
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key Escape
    for _ in $(seq 30); do [ -f "$work/status" ] && return 0; sleep 0.1; done
  done
}

case "$case_name" in
window_and_picture)
  start
  wait_started
  window=$(wait_window "$title") || fail "no window titled '$title'"
  sleep 1.5
  # What the demo shows, from the headless runner: its white text is static.
  "$build/tools/quillon-run" --save "$work/headless" --time 500 --frame "$work/expected.png" "$build/demo/STTNG.OVL" >/dev/null || true
  import -window "$window" "$work/shot.png"
  [ "$(geometry "$window")" = 1280x960 ] || fail "window is $(geometry "$window"), not 1280x960"
  # A 4:3 window shows the 640 x 480 picture scaled by two; white text pixels must be white there too.
  "$(dirname "$0")/../support/shows_demo.py" "$work/expected.png" "$work/shot.png" 0 ||
    fail "the window does not show the demo's picture"
  # The mouse, mapped through the renderer: the demo's pointer tip (white) follows it.
  xdotool mousemove --window "$window" 640 480
  sleep 0.5
  import -window "$window" "$work/mouse.png"
  tip=$(convert "$work/mouse.png" -format '%[pixel:p{640,480}]' info:)
  [ "$tip" = "srgb(255,255,255)" ] || fail "no pointer under the mouse: $tip"
  # A wider window letterboxes the picture: black bars left and right.
  xdotool windowsize "$window" 1600 960
  sleep 1
  import -window "$window" "$work/wide.png"
  left=$(convert "$work/wide.png" -format '%[pixel:p{50,480}]' info:)
  middle=$(convert "$work/wide.png" -format '%[pixel:p{800,60}]' info:)
  [ "$left" = "srgb(0,0,0)" ] || fail "no letterbox bar: $left"
  [ "$middle" != "srgb(0,0,0)" ] || fail "no picture in the middle"
  xdotool key --clearmodifiers Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  ;;
keys_and_fullscreen)
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 1
  xdotool key a
  xdotool key Right
  xdotool key F11
  sleep 1
  [ "$(geometry "$window")" = 1920x1200 ] || fail "F11 did not go fullscreen: $(geometry "$window")"
  xdotool key F11
  sleep 1
  [ "$(geometry "$window")" = 1280x960 ] || fail "F11 did not come back: $(geometry "$window")"
  xdotool key alt+Return
  sleep 1
  [ "$(geometry "$window")" = 1920x1200 ] || fail "Alt+Return did not go fullscreen"
  xdotool key Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  keys=$(keys_log)
  case "$keys" in "1E 9E E0 4D E0 CD "*) ;; *) fail "keys seen by the demo: $keys" ;; esac
  grep -qE '(^| )(57|D7|1C)( |$)' <<<"$keys" && fail "F11 or Return reached the game: $keys"
  ;;
close_window)
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 1
  xdotool key F12
  sleep 0.5
  [ -f "$work/run/save/snapshot.state" ] || fail "F12 wrote no snapshot.state"
  # The window manager's close (Alt+F4): the program gets its quit event.
  xdotool windowfocus --sync "$window"
  xdotool key alt+F4
  [ "$(wait_exit)" = 0 ] || fail "closing the window: exit status $(cat "$work/status")"
  log="$work/run/quillon.log"
  expected=("Quillon 0.1.2-alpha" "game: folder $build/demo" "game program STTNG.OVL: [0-9]+ bytes, fingerprint [0-9a-f]{8}"
            "drawing: OpenGL \\(space combat 3D on the graphics card\\)" "game clock not found: waiting loops run in full")
  for i in "${!expected[@]}"; do
    line=$(sed -n "$((i + 1))p" "$log")
    grep -qE "^${expected[$i]}\$" <<<"$line" || fail "log line $((i + 1)) is '$line'"
  done
  for line in "F12 snapshot: eip [0-9a-f]{8}, eax .*; game time [0-9.]+ s" "saved the machine state to save/snapshot.state" \
              "F12: card: .*" "window closed: eip .*" "saved the machine state to save/last.state"; do
    grep -qE "^$line\$" "$log" || fail "no log line like '$line'"
  done
  [ -f "$work/run/save/last.state" ] || fail "closing the window wrote no last.state"
  ;;
error_box)
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 1
  xdotool key q
  box=$(wait_window "Quillon") || fail "no error box"
  grep -qx "error: the game ended (exit code 3)" "$work/run/quillon.log" || fail "no error line"
  press_in_box "$box" Return
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  grep -qx "stopped: the game ended (exit code 3)" "$work/run/quillon.log" || fail "no stop line"
  ;;
first_start)
  start
  box=$(wait_window "Quillon - where is your game?") || fail "no question box"
  press_in_box "$box" Escape
  [ "$(wait_exit)" = 0 ] || fail "Escape: exit status"
  [ ! -f "$work/run/quillon.ini" ] || fail "settings written"
  ;;
sound)
  # SDL's disk driver writes what the device played (44.1 kHz, 16-bit
  # stereo); the tap has every sample the emulated card made (22050 Hz for
  # the demo). Gaps are judged in the card's own, emulated, time: a busy host
  # may let the device run dry, but the game's sound must not break.
  export SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE="$work/audio.raw" SDL_AUDIO_FORMAT=S16LE \
         SDL_AUDIO_FREQUENCY=44100 SDL_AUDIO_CHANNELS=2
  start QLN_TEST_SOUND_TAP="$work/card.raw"
  wait_started
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 3
  xdotool key space
  sleep 2
  xdotool key Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  python3 - "$work/card.raw" "$work/audio.raw" <<'PY' || fail "the demo's sound is not right"
import struct, sys
def tones(path, rate, drop_silence=False):
    data = open(path, 'rb').read()
    frames = len(data) // 4
    left = struct.unpack('<%dh' % (frames * 2), data[:frames * 4])[0::2]
    if drop_silence:
        # What a starved device filled in: runs of zeros too long for the tone.
        kept, zeros = [], []
        for v in left:
            if v == 0:
                zeros.append(v)
                continue
            if len(zeros) < 16:
                kept.extend(zeros)
            zeros = []
            kept.append(v)
        left = kept
        frames = len(left)
    window = rate // 10
    out = []
    for start in range(0, frames - window, window):
        w = left[start:start + window]
        crossings = sum(1 for i in range(1, len(w)) if (w[i - 1] < 0) != (w[i] < 0))
        silence = max((len(run) for run in ''.join('0' if v == 0 else '1' for v in w).split('1')), default=0)
        out.append((crossings / 2 / (len(w) / rate), silence))
    return out
card = tones(sys.argv[1], 22050)
print('card:', ' '.join('%.0f' % f for f, _ in card))
# After start-up the tone plays without a gap: 440 Hz, and 880 Hz after Space.
playing = [i for i, (f, s) in enumerate(card) if f > 100]
assert len(playing) >= 30, 'less than three seconds of sound'
body = card[playing[0] + 1:playing[-1]]
assert all(s <= 2 for f, s in body), 'a gap in the sound'
low = [f for f, s in body if abs(f - 440) <= 12]
high = [f for f, s in body if abs(f - 880) <= 15]
assert len(low) >= 25, 'no steady 440 Hz'
assert len(high) >= 1, 'Space did not play 880 Hz'
assert len(low) + len(high) + 4 >= len(body), 'other frequencies than the demo plays'
# And the device played it, whenever the busy host let it run dry.
device = tones(sys.argv[2], 44100, drop_silence=True)
assert sum(1 for f, s in device if abs(f - 440) <= 12) >= 10, 'the device did not play the tone'
PY
  ;;
no_file_dialog)
  start
  box=$(wait_window "Quillon - where is your game?") || fail "no question box"
  press_in_box "$box" Return # "Choose folder..."
  box=$(wait_window "Quillon") || fail "no error box about the file dialog"
  grep -q "^error: Quillon could not open a file dialog (.*)\. Write the place of your game into quillon.ini as a line game=PATH\.$" \
    "$work/run/quillon.log" || fail "no error line about the file dialog"
  press_in_box "$box" Return
  box=$(wait_window "Quillon - where is your game?") || fail "the question does not come back"
  press_in_box "$box" Escape
  [ "$(wait_exit)" = 0 ] || fail "Escape: exit status"
  [ ! -f "$work/run/quillon.ini" ] || fail "settings written"
  ;;
stale_game)
  start
  box=$(wait_window "Quillon") || fail "no error box about the stored place"
  grep -qx "error: Quillon could not use the game copy it used before ($work/gone): nothing found at $work/gone" \
    "$work/run/quillon.log" || fail "no error line"
  press_in_box "$box" Return
  box=$(wait_window "Quillon - where is your game?") || fail "no question box after the error"
  press_in_box "$box" Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  [ "$(head -n 1 "$work/run/quillon.ini")" = "game=$work/gone" ] || fail "settings rewritten"
  ;;
shift_at_start)
  # Shift held at start: the stored place is not used, the user is asked.
  xdotool keydown shift
  start
  box=$(wait_window "Quillon - where is your game?") || fail "no question box with Shift held"
  xdotool keyup shift
  ! grep -q "^game:" "$work/run/quillon.log" || fail "the stored place was used"
  press_in_box "$box" Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  ;;
natives)
  # The stand-in game is laid out like the English 1.01a program: every native
  # function is compared with its game function, and none differs. Escape
  # ends its space scene.
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  escape_until_exit "$window"
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  log="$work/run/quillon.log"
  grep -qx "game clock at 08149554 (waiting loops are skipped)" "$log" || fail "the stand-in's clock was not found"
  grep -qx "native functions: rand shadow, Random shadow, ZipFind shadow, EvaluateCondition shadow, ExecBeamDown shadow, ExecTrigger shadow, ExecPlanet shadow, ExecEncounter shadow" "$log" ||
    fail "no log line of the installed native functions"
  grep -qx "stopped: the game ended (exit code 0). Game message: the stand-in game ends" "$log" || fail "the stand-in did not end"
  for name in rand Random ZipFind EvaluateCondition ExecBeamDown ExecTrigger ExecPlanet ExecEncounter; do
    grep -qE "^native $name \([0-9a-f]+, shadow\): [1-9][0-9]* calls, [0-9]+ same, 0 different, .*, 0 replaced$" "$log" ||
      fail "no report line for $name, or it found differences"
  done
  ! grep -q "differs from the original" "$log" || fail "a difference was logged"
  ;;
hires3d)
  # The stand-in's space scene in a 1280 x 960 window: the 3D at twice the
  # frame's resolution, so that 2 x 2 blocks of the window differ within.
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  sleep 3
  import -window "$window" "$work/shot.png"
  convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb"
  python3 - "$work/shot.rgb" <<'PY' || fail "no hi-res detail in the window"
import sys
shot = open(sys.argv[1], 'rb').read()
assert len(shot) == 1280 * 960 * 3
detailed = 0
for y in range(0, 960, 2):
    for x in range(0, 1280, 2):
        i, j = 3 * (y * 1280 + x), 3 * ((y + 1) * 1280 + x)
        if len({shot[i:i + 3], shot[i + 3:i + 6], shot[j:j + 3], shot[j + 3:j + 6]}) > 1:
            detailed += 1
print("blocks with detail", detailed)
sys.exit(0 if detailed > 300 else 1)
PY
  grep -q "space combat 3D: left to the game" "$work/run/quillon.log" && fail "the capture was not attached"
  xdotool windowfocus --sync "$window"
  xdotool key Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  # textures=dump: the scene's textures beside the program, as many as the log says.
  dumped=$(find "$work/run/textures/dump" -name '*.png' 2>/dev/null | wc -l)
  [ "$dumped" -ge 2 ] || fail "$dumped textures dumped"
  grep -qx "textures: $dumped written to textures/dump" "$work/run/quillon.log" || fail "the log does not say $dumped textures"
  ;;
package)
  # The Linux download: unpacked into an empty folder on its own, it runs the
  # demo with the SDL3 beside it and writes only into its folder.
  archive=$(cd "$(dirname "$0")/../.." && scripts/package | tail -n 1)
  mkdir -p "$work/unpacked"
  tar -C "$work/unpacked" -xzf "$(dirname "$0")/../../$archive"
  folder=$(echo "$work"/unpacked/quillon-*)
  [ -x "$folder/quillon" ] && [ -f "$folder"/libSDL3.so.* ] || fail "the archive lacks the program or SDL3"
  [ -s "$folder/licences/Dear-ImGui.txt" ] || fail "the archive lacks Dear ImGui's licence"
  printf 'game=%s\n' "$folder/demo" > "$folder/quillon.ini"
  before=$(find "$work/unpacked" | sort)
  (cd "$work" && record_status env -u LD_LIBRARY_PATH "$folder/quillon") &
  pids+=($!)
  for _ in $(seq 100); do grep -q "^game clock" "$folder/quillon.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "^game: folder $folder/demo" "$folder/quillon.log" || fail "the unpacked program did not start the demo"
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 0.5
  xdotool key Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  ldd "$folder/quillon" | grep -q "$folder/libSDL3" || fail "the program does not take the SDL3 beside it"
  # The test builds' environment variables are not in the shipped programs.
  for program in "$folder"/quillon*; do
    ! grep -q QLN_TEST_ "$program" || fail "$(basename "$program") reads a test-only variable"
  done
  new=$(comm -13 <(echo "$before") <(find "$work/unpacked" | sort) | grep -v "^$folder/" || true)
  [ -z "$new" ] || fail "written outside its folder: $new"
  # The Windows download, unpacked on its own, runs the demo under Wine with
  # the SDL3.dll beside it.
  zip=$(ls "$(dirname "$0")"/../../dist/quillon-*-windows-x64.zip)
  mkdir -p "$work/unzipped"
  (cd "$work/unzipped" && unzip -q "$zip")
  win=$(echo "$work"/unzipped/quillon-*)
  for f in quillon.exe quillon-run.exe SDL3.dll demo/STTNG.OVL licences/SDL3.txt licences/Dear-ImGui.txt README.md; do
    [ -f "$win/$f" ] || fail "the zip lacks $f"
  done
  ! grep -q QLN_TEST_ "$win/quillon.exe" || fail "quillon.exe reads a test-only variable"
  # (the demo never ends by itself: the runner stops it at the time limit)
  # A prefix of its own, made first and waited for, so that the run is not
  # the one that meets a Wine server just ending.
  export WINEPREFIX="$work/wine" WINEDEBUG=fixme-all
  wineboot -i > "$work/wineboot.txt" 2>&1 || fail "no Wine prefix: $(tail -n 5 "$work/wineboot.txt")"
  wineserver -w
  wineserver -p
  (cd "$win" && wine ./quillon-run.exe --time 2000 demo > "$work/wine.txt" 2>&1) || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  grep -q "^running: time limit reached" "$work/wine.txt" ||
    fail "the Windows runner did not run the demo: $(tail -n 20 "$work/wine.txt")"
  [ -d "$win/save" ] || fail "no save folder beside the Windows programs"
  ;;
continue)
  # Closing the window keeps the game; the next start offers to continue it,
  # and does, from the moment it was closed. Then F12 and Shift+F12.
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  sleep 1.5
  xdotool windowfocus --sync "$window"
  xdotool key alt+F4
  [ "$(wait_exit)" = 0 ] || fail "closing: exit status"
  closed=$(sed -n 's/^window closed: .*; game time \([0-9.]*\) s$/\1/p' "$work/run/quillon.log")
  [ -n "$closed" ] && [ -f "$work/run/save/last.state" ] || fail "no last.state"
  start
  box=$(wait_window "Quillon") || fail "no question to continue"
  press_in_box "$box" Return
  wait_line "continued from save/last.state (game time $closed s)" || fail "did not continue from $closed s"
  window=$(wait_window "$title") || fail "no window after continuing"
  xdotool windowfocus --sync "$window"
  sleep 1
  xdotool key F12
  sleep 0.5
  snapped=$(sed -n 's/^F12 snapshot: .*; game time \([0-9.]*\) s$/\1/p' "$work/run/quillon.log")
  python3 -c "import sys; sys.exit(0 if float('$snapped') > float('$closed') else 1)" ||
    fail "the game did not go on from $closed s (snapshot at $snapped s)"
  sleep 1
  xdotool key shift+F12
  wait_line "restored save/snapshot.state (game time $snapped s)" || fail "Shift+F12 did not restore"
  xdotool key Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  # Alt, held for Alt+F4 as the window closed, was let go in the game before
  # last.state was saved: continued, the game sees its release.
  keys=$(keys_log)
  python3 - "$keys" <<'PY' || fail "Alt stayed held after Alt+F4 and Continue: $keys"
import sys
codes = sys.argv[1].split()
assert '38' in codes, codes
last_alt = len(codes) - 1 - codes[::-1].index('38')
assert 'B8' in codes[last_alt:], codes
PY
  # Starting anew keeps the state as last-previous.state.
  start
  box=$(wait_window "Quillon") || fail "no question the second time"
  press_in_box "$box" Escape
  wait_line "started anew; the state left off is kept as save/last-previous.state" || fail "no line about starting anew"
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 0.5
  xdotool key Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  [ -f "$work/run/save/last-previous.state" ] || fail "no last-previous.state"
  ;;
gl_fallback)
  # OpenGL switched off (by the environment or the setting), and OpenGL whose
  # setup fails: the SDL renderer draws, the log says why.
  for setting in QLN_NO_GL=1 QLN_TEST_GL_MISSING=glCheckFramebufferStatus renderer=sdl; do
    if [ "$setting" = renderer=sdl ]; then
      echo "$setting" >> "$work/run/quillon.ini" # the setting, not the environment
      start QLN_UNUSED=1
    else
      start "$setting"
    fi
    wait_started
    window=$(wait_window "$title") || fail "no window with $setting"
    xdotool windowfocus --sync "$window"
    sleep 0.5
    xdotool key Escape
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
    case $setting in
      QLN_NO_GL=*) reason="QLN_NO_GL is set" ;;
      renderer=sdl) reason="renderer=sdl in quillon.ini" ;;
      *) reason="OpenGL function missing: glCheckFramebufferStatus" ;;
    esac
    grep -qxF "drawing: SDL renderer (OpenGL not available: $reason)" "$work/run/quillon.log" ||
      fail "no fallback line with $setting"
  done
  ;;
bad_texture)
  # A 3D frame that reads a texture on no page: with OpenGL and with the SDL
  # renderer the game's own picture shows, one log line says why, and the
  # program goes on until Escape.
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    rm -f "$work/run/save/HOLDING.TXT"
    start "$setting"
    wait_started
    window=$(wait_window "$title") || fail "no window with $setting"
    for _ in $(seq 200); do [ -f "$work/run/save/HOLDING.TXT" ] && break; sleep 0.1; done
    [ -f "$work/run/save/HOLDING.TXT" ] || fail "the stand-in never held its frame with $setting"
    sleep 1
    [ ! -f "$work/status" ] || fail "the program ended with $setting" # fail shows its output
    import -window "$window" "$work/shot.png"
    [ "$(convert "$work/shot.png" -format %k info:)" -gt 8 ] || fail "no picture with $setting"
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
    [ "$(grep -c "^space combat 3D: a frame reads guest memory at 3000[0-9a-f]*, which is on no page: the game's own picture is shown instead$" "$work/run/quillon.log")" = 1 ] ||
      fail "not one line about the frame with $setting"
    grep -qx "stopped: the game ended (exit code 0). Game message: the stand-in game ends" "$work/run/quillon.log" ||
      fail "the stand-in did not end with $setting"
  done
  ;;
gl_still)
  # A still picture costs nothing: once the stand-in holds its frame, a
  # whole statistics window (the second, 10 to 20 s) presents nothing, with
  # OpenGL and with SDL's renderer, smooth 3D motion on.
  echo "smooth3d=on" >> "$work/run/quillon.ini"
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    start "$setting"
    wait_started
    window=$(wait_window "$title") || fail "no window with $setting"
    for _ in $(seq 300); do
      [ "$(grep -c "pictures presented$" "$work/run/quillon.log")" -ge 2 ] && break
      sleep 0.1
    done
    [ -f "$work/run/save/HOLDING.TXT" ] || fail "the stand-in never held its frame with $setting"
    line=$(grep "pictures presented$" "$work/run/quillon.log" | sed -n 2p)
    [ -n "$line" ] || fail "no second statistics line with $setting"
    case "$line" in
      *"; 0 pictures presented") ;;
      *) fail "a still picture was presented again with $setting: $line" ;;
    esac
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
  done
  ;;
smooth3d)
  # Smoothed, the scene is also drawn between the game's 15 frames a second:
  # the first statistics window (10 s, 9 of them the scene's) says how many
  # pictures were, with OpenGL and with SDL's renderer.
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    start "$setting"
    wait_started
    window=$(wait_window "$title") || fail "no window with $setting"
    for _ in $(seq 200); do
      grep -q "pictures presented$" "$work/run/quillon.log" && break
      sleep 0.1
    done
    grep -q "pictures presented$" "$work/run/quillon.log" || fail "no statistics line with $setting"
    between=$(sed -n "s/^smooth 3D: \([0-9]*\) pictures between the game's frames$/\1/p" "$work/run/quillon.log" | head -n 1)
    [ -n "$between" ] || fail "no picture between the game's frames with $setting"
    # Far fewer would mean it smooths only now and then.
    [ "$between" -ge 30 ] || fail "only $between pictures between the game's frames in 10 s with $setting"
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
  done
  ;;
gl_scaling)
  # Each scaling in fullscreen at 1920 x 1080, with OpenGL and with SDL's
  # renderer, against the game's own 640 x 480 picture of the held frame.
  "$build/tools/quillon-run" --save "$work/headless" --time 6000 --frame "$work/game.png" "$work/game" >/dev/null || true
  for mode in integer sharp nearest; do
    for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
      printf 'game=%s\nhires3d=0\nscaling=%s\n' "$work/game" "$mode" > "$work/run/quillon.ini"
      start_held "$setting"
      xdotool key F11
      sleep 1.5 # fullscreen taken and the held frame shown
      import -window root "$work/shot.png"
      "$(dirname "$0")/../support/scaled_picture.py" "$mode" "$work/shot.png" "$work/game.png" ||
        { cp "$work/shot.png" "/tmp/quillon-scaling-$mode.png" 2>/dev/null || true; fail "scaling=$mode with $setting"; }
      escape_until_exit "$window"
      [ "$(wait_exit)" = 0 ] || fail "exit status ($mode, $setting)"
    done
  done
  ;;
gl_screenshot)
  # Print Screen writes what the window shows, hi-res 3D included, as the
  # next numbered PNG in save/screenshots; the log names it.
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    rm -rf "$work/run/save/screenshots" "$work/run/save/HOLDING.TXT"
    printf 'game=%s\nhires3d=2\n' "$work/game" > "$work/run/quillon.ini"
    start "$setting"
    wait_started
    window=$(wait_window "$title") || fail "no window with $setting"
    for _ in $(seq 200); do [ -f "$work/run/save/HOLDING.TXT" ] && break; sleep 0.1; done
    sleep 1
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key Print
    wait_line "screenshot: save/screenshots/screenshot-0001.png" || fail "no screenshot line with $setting"
    sleep 2.5 # the message saying so has gone from the picture (the screenshot never has it)
    import -window "$window" "$work/window.png"
    [ "$(identify -format %wx%h "$work/run/save/screenshots/screenshot-0001.png")" = "$(identify -format %wx%h "$work/window.png")" ] ||
      fail "the screenshot is not the window's size with $setting"
    compare -metric AE "$work/run/save/screenshots/screenshot-0001.png" "$work/window.png" null: 2>"$work/ae.txt" || true
    [ "$(cut -d' ' -f1 < "$work/ae.txt")" = 0 ] || fail "the screenshot differs from the window in $(cat "$work/ae.txt") pixels with $setting"
    xdotool key Print
    wait_line "screenshot: save/screenshots/screenshot-0002.png" || fail "the second screenshot replaced the first with $setting"
    [ -f "$work/run/save/screenshots/screenshot-0001.png" ] || fail "the first screenshot is gone with $setting"
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
  done
  ;;
gl_pictures)
  # The same still frame through OpenGL and through the SDL renderer: a
  # letterboxed plain 2D frame (hires3d=0) equal to the pixel, then the
  # space scene at the window's resolution, OpenGL against the software
  # path at scale 2.
  shoot() { # settings, file: one screenshot of the held frame
    rm -f "$work/run/save/HOLDING.TXT"
    start "${@:3}"
    wait_started
    window=$(wait_window "$title") || fail "no window"
    xdotool windowsize --sync "$window" "$1" 2>/dev/null || xdotool windowsize "$window" ${1/x/ }
    for _ in $(seq 200); do [ -f "$work/run/save/HOLDING.TXT" ] && break; sleep 0.1; done
    [ -f "$work/run/save/HOLDING.TXT" ] || fail "the stand-in never held its frame"
    sleep 1 # the held frame shown, whatever the window did before
    import -window "$window" "$2"
    xdotool windowfocus --sync "$window"
    xdotool key Escape
    [ "$(wait_exit)" = 0 ] || fail "exit status"
  }
  printf 'game=%s\nhires3d=0\n' "$work/game" > "$work/run/quillon.ini"
  shoot 1600x960 "$work/gl-2d.png" QLN_UNUSED=1
  grep -qx "drawing: OpenGL (space combat 3D on the graphics card)" "$work/run/quillon.log" || fail "OpenGL did not draw"
  shoot 1600x960 "$work/sdl-2d.png" QLN_NO_GL=1
  compare -metric AE "$work/gl-2d.png" "$work/sdl-2d.png" null: 2>"$work/ae.txt" || true
  [ "$(cut -d' ' -f1 < "$work/ae.txt")" = 0 ] || fail "the 2D frames differ in $(cat "$work/ae.txt") pixels"
  printf 'game=%s\nhires3d=2\n' "$work/game" > "$work/run/quillon.ini"
  shoot 1280x960 "$work/gl-3d.png" QLN_UNUSED=1
  shoot 1280x960 "$work/sdl-3d.png" QLN_NO_GL=1
  for f in gl-3d sdl-3d; do convert "$work/$f.png" -depth 8 rgb:"$work/$f.rgb"; done
  python3 - "$work/gl-3d.rgb" "$work/sdl-3d.rgb" <<'PY' || fail "OpenGL's 3D does not agree with the software path"
import sys
gl = open(sys.argv[1], 'rb').read()
sw = open(sys.argv[2], 'rb').read()
W, H = 1280, 960
assert len(gl) == len(sw) == W * H * 3
px = lambda img, x, y: img[3 * (y * W + x):3 * (y * W + x) + 3]
def near_edge(x, y):
    # Within two pixels of a colour change in the software picture: the
    # multisampled edges of OpenGL blend there, and the two rasterizers
    # place texel boundaries on a slightly different grid.
    c = px(sw, x, y)
    return any(px(sw, xx, yy) != c for yy in range(max(0, y - 2), min(H, y + 3))
               for xx in range(max(0, x - 2), min(W, x + 3)))
panel = sum(1 for y in range(816, H) for x in range(W) if px(gl, x, y) != px(sw, x, y))
differ = [(x, y) for y in range(816) for x in range(W) if px(gl, x, y) != px(sw, x, y)]
inside = [p for p in differ if not near_edge(*p)]
detail = sum(1 for y in range(0, 816, 2) for x in range(0, W, 2)
             if len({px(gl, x, y), px(gl, x + 1, y), px(gl, x, y + 1), px(gl, x + 1, y + 1)}) > 1)
print("panel", panel, "differ", len(differ), "away from edges", len(inside), "detail blocks", detail)
sys.exit(0 if panel == 0 and len(inside) <= 40 and detail > 300 else 1)
PY
  ;;
gl_texture_pack)
  # textures=replace in both presenters: the held scene's textures dumped by
  # quillon-run, those without clear texels (the cubes') replaced by magenta
  # pictures four times their size made by ImageMagick (as it writes a
  # picture of one colour: a 1-bit palette PNG), the grille's by a
  # broken file. Each window shows magenta where the cubes are, and its log
  # says once that the grille's picture is not drawn.
  # The held scene never ends: the run stops at its time limit.
  "$build/tools/quillon-run" --save "$work/dump-save" --time 3000 --textures dump \
    --textures-dir "$work/run/textures" "$work/game" >/dev/null || true
  mkdir -p "$work/run/textures/replace"
  grille= replaced=0
  for file in "$work/run/textures/dump"/*.png; do
    opaque=$(convert "$file" -format '%[opaque]' info:)
    if [ "${opaque,,}" = false ]; then # ImageMagick says False or false by version
      grille=$(basename "$file")
      echo "not a picture" > "$work/run/textures/replace/$grille"
    else
      convert -size 256x256 'xc:#FF00FF' "$work/run/textures/replace/$(basename "$file")"
      replaced=$((replaced + 1))
    fi
  done
  [ -n "$grille" ] && [ $replaced -ge 1 ] || fail "the dump lacks the grille or a cube"
  printf 'game=%s\nhires3d=4\ntextures=replace\n' "$work/game" > "$work/run/quillon.ini"
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    rm -f "$work/run/save/HOLDING.TXT"
    start "$setting"
    wait_started
    window=$(wait_window "$title") || fail "no window"
    xdotool windowsize --sync "$window" 1600 1200 2>/dev/null || xdotool windowsize "$window" 1600 1200
    for _ in $(seq 200); do [ -f "$work/run/save/HOLDING.TXT" ] && break; sleep 0.1; done
    [ -f "$work/run/save/HOLDING.TXT" ] || fail "the stand-in never held its frame"
    sleep 1
    import -window "$window" "$work/shot.png"
    xdotool windowfocus --sync "$window"
    xdotool key Escape
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
    convert "$work/shot.png" -depth 8 rgb:"$work/shot.rgb"
    python3 - "$work/shot.rgb" <<'PY' || fail "no replacement in the window with $setting"
import sys
shot = open(sys.argv[1], 'rb').read()
magenta = sum(1 for i in range(0, len(shot), 3) if shot[i + 1] < 16 and shot[i] > 48 and shot[i + 2] > 48)
print("magenta pixels", magenta)
sys.exit(0 if magenta > 3000 else 1)
PY
    said=$(grep -cxF "textures: replace/$grille is not drawn, the game's own texture is: it is no PNG picture (unknown image type)" "$work/run/quillon.log" || true)
    [ "$said" = 1 ] || fail "the broken picture was said $said times with $setting"
    grep -qx "textures: $replaced drawn from textures/replace" "$work/run/quillon.log" ||
      fail "the log does not say $replaced pictures were drawn with $setting"
  done
  ;;
menu_slots)
  # The menu pauses the game; a slot keeps a moment with its picture and
  # brings it back; a slot from another game program is refused. With
  # OpenGL and with SDL's renderer.
  # A state of another program (the stand-in) in slot 3.
  "$build/tools/quillon-run" --save "$work/other" --time 300 --save-state "200:$work/other.state" "$build/standin" >/dev/null || true
  [ -s "$work/other.state" ] || fail "no state of the stand-in"
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    rm -rf "$work/run/save"
    mkdir -p "$work/run/save"
    cp "$work/other.state" "$work/run/save/slot-3.state"
    start "$setting"
    wait_started
    window=$(wait_window "$title") || fail "no window with $setting"
    sleep 1.5
    menu_keys "$window" ctrl+F12
    wait_line "menu: save/slot-3.state cannot be loaded: the state file belongs to another game program" ||
      fail "the other program's slot was not refused with $setting"
    # Save (the second entry), then the slot after the first.
    menu_keys "$window" Down Return Down Return
    for _ in $(seq 50); do grep -q "^Saved to slot 2 " "$work/run/quillon.log" && break; sleep 0.1; done
    saved=$(log_value '^Saved to slot 2 (game time \([0-9.]*\) s)$')
    [ -n "$saved" ] || fail "no save to slot 2 with $setting"
    # The picture follows at the next present.
    for _ in $(seq 50); do [ -f "$work/run/save/slot-2.png" ] && break; sleep 0.1; done
    [ -f "$work/run/save/slot-2.state" ] && [ -f "$work/run/save/slot-2.png" ] || fail "slot 2's files are missing with $setting"
    # The slot's picture is its state's picture, reduced.
    "$build/tools/quillon-state" "$work/run/save/slot-2.state" --video "$work/slot2.png" > "$work/state.txt" 2>&1 ||
      fail "slot 2's state gives no picture: $(cat "$work/state.txt")"
    convert "$work/slot2.png" -scale 160x120 "$work/slot2-small.png"
    compare -metric AE -fuzz 1% "$work/slot2-small.png" "$work/run/save/slot-2.png" null: 2>"$work/ae.txt" || true
    [ "$(cut -d' ' -f1 < "$work/ae.txt")" = 0 ] || fail "slot 2's picture is not its moment's with $setting ($(cat "$work/ae.txt"))"
    # Play on, then open the menu: picture and game time stand still while it is open.
    # Two seconds of play show as at least half a second of game time: the
    # sanitizers' builds run the game below real time.
    sleep 2
    menu_keys "$window" ctrl+F12
    for _ in $(seq 50); do [ "$(grep -c '^menu: opened at ' "$work/run/quillon.log")" = 2 ] && break; sleep 0.1; done
    opened=$(log_value '^menu: opened at game time \([0-9.]*\) s$')
    python3 -c "import sys; sys.exit(0 if float('$opened') >= float('$saved') + 0.5 else 1)" ||
      fail "the game did not go on after the save ($saved s, then $opened s) with $setting"
    # From when the menu is drawn in full (slowly under the sanitizers).
    for _ in $(seq 20); do
      import -window "$window" "$work/drawn.png"
      sleep 0.3
      import -window "$window" "$work/open1.png"
      same_picture "$work/drawn.png" "$work/open1.png" && break
    done
    sleep 1.5
    import -window "$window" "$work/open2.png"
    same_picture "$work/open1.png" "$work/open2.png" || fail "the picture moved while the menu was open with $setting"
    menu_keys "$window" Escape
    wait_line "menu: closed at game time $opened s" || fail "game time went on while the menu was open with $setting"
    sleep 1
    import -window "$window" "$work/after.png"
    ! same_picture "$work/open2.png" "$work/after.png" || fail "the picture stood still after the menu with $setting"
    # Load (the third entry): slot 2 is the first that can be loaded.
    menu_keys "$window" ctrl+F12 Down Down Return Return
    wait_line "restored save/slot-2.state (game time $saved s)" || fail "slot 2 did not come back at $saved s with $setting"
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
    ! grep -qE '^(1C|50|9C|D0)$' "$work/run/save/KEYS.TXT" || fail "the game got keys meant for the menu with $setting: $(keys_log)"
  done
  ;;
menu_settings)
  # A setting changed in the menu takes effect and is written into
  # quillon.ini, every other line as it was; the menu's Screenshot; its Quit
  # keeps where the player left off. With OpenGL and with SDL's renderer.
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    rm -rf "$work/run/save"
    printf 'game=%s\r\n# the player'"'"'s own note\r\nscaling=sharp\r\n\r\ncpu=auto\r\n' "$build/demo" > "$work/run/quillon.ini"
    start "$setting"
    wait_started
    window=$(wait_window "$title") || fail "no window with $setting"
    sleep 1
    # Settings (the fourth entry); its first entry, scaling, from sharp to the next, nearest.
    menu_keys "$window" ctrl+F12 Down Down Down Return Return Down Return
    wait_line "setting: scaling=nearest" || fail "the menu did not set the scaling with $setting"
    expected=$(printf 'game=%s\r\n# the player'"'"'s own note\r\nscaling=nearest\r\n\r\ncpu=auto\r\n' "$build/demo" | od -c)
    [ "$(od -c < "$work/run/quillon.ini")" = "$expected" ] || fail "quillon.ini is now: $(od -c < "$work/run/quillon.ini")"
    # Save into slot 1, then over it: the second time the menu asks first.
    menu_keys "$window" Escape ctrl+F12 Down Return Return
    for _ in $(seq 30); do grep -q '^Saved to slot 1 ' "$work/run/quillon.log" && break; sleep 0.1; done
    grep -q '^Saved to slot 1 ' "$work/run/quillon.log" || fail "no save to slot 1 with $setting"
    menu_keys "$window" ctrl+F12 Down Return Return
    [ "$(grep -c '^Saved to slot 1 ' "$work/run/quillon.log")" = 1 ] || fail "saved over slot 1 without asking with $setting"
    menu_keys "$window" Return
    for _ in $(seq 30); do [ "$(grep -c '^Saved to slot 1 ' "$work/run/quillon.log")" = 2 ] && break; sleep 0.1; done
    [ "$(grep -c '^Saved to slot 1 ' "$work/run/quillon.log")" = 2 ] || fail "the answer did not save over slot 1 with $setting"
    # Screenshot (the fifth entry) closes the menu and saves the picture.
    menu_keys "$window" ctrl+F12 Down Down Down Down Return
    wait_line "screenshot: save/screenshots/screenshot-0001.png" || fail "the menu's Screenshot saved nothing with $setting"
    # Quit (the sixth entry).
    menu_keys "$window" ctrl+F12 Down Down Down Down Down Return
    [ "$(wait_exit)" = 0 ] || fail "exit status after Quit with $setting"
    grep -q "^quit from the menu: .*; game time [0-9.]* s$" "$work/run/quillon.log" && [ -f "$work/run/save/last.state" ] ||
      fail "Quit did not keep where the player left off with $setting"
  done
  ;;
gamepad)
  # A virtual gamepad: the left stick moves the pointer right, A clicks;
  # Start opens the menu, where the D-pad and A choose Save and the first
  # slot. The demo writes each click it sees.
  xdotool mousemove 0 0 # away from the window: the pointer starts in the middle of the game's screen
  start QLN_TEST_PAD="2000:leftx=32767,2500:leftx=0,3000:a=1,3300:a=0,3600:start=1,3700:start=0,4200:down=1,4300:down=0,4700:a=1,4800:a=0,5200:a=1,5300:a=0"
  wait_started
  window=$(wait_window "$title") || fail "no window"
  sleep 6
  grep -q "^menu: opened at " "$work/run/quillon.log" || fail "Start did not open the menu"
  grep -q "^Saved to slot 1 " "$work/run/quillon.log" && grep -q "^menu: closed at " "$work/run/quillon.log" ||
    fail "the gamepad did not save to slot 1 in the menu"
  grep -qx "gamepad: Quillon test pad" "$work/run/quillon.log" || fail "the gamepad was not taken"
  escape_until_exit "$window"
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  # The demo's file is whole once it has ended.
  clicks=$(tr '\n' ';' < "$work/run/save/MOUSE.TXT")
  python3 - "$clicks" <<'PY' || fail "the gamepad's click is not where the stick moved the pointer: $clicks"
import sys
lines = [l.split() for l in sys.argv[1].split(';') if l]
down, up = lines[0], lines[1]
# Half a second at full tilt and speed 5: about 250 pixels right of the middle.
assert down[2] == '1' and up[2] == '0', lines
assert len(lines) == 2, lines  # the presses in the menu were the menu's
assert 480 <= int(down[0]) <= 639 and int(down[1]) == 240, lines
PY
  ;;
fast_forward)
  # Held, the right trigger and then the key left of 1 run the demo four
  # times as fast; let go, it is back to the wall clock at once. The key is
  # never the game's. (The test pad's trigger rests at its axis' lowest.)
  start QLN_TEST_PAD="100:rt=-32768,3000:rt=32767,5000:rt=-32768"
  wait_started
  window=$(wait_window "$title") || fail "no window"
  for _ in $(seq 80); do grep -q "^fast-forward let go at " "$work/run/quillon.log" && break; sleep 0.1; done
  xdotool windowfocus --sync "$window"
  xdotool keydown grave
  sleep 2
  xdotool keyup grave
  sleep 1.5
  menu_keys "$window" ctrl+F12
  for _ in $(seq 50); do grep -q "^menu: opened at " "$work/run/quillon.log" && break; sleep 0.1; done
  times=$(sed -n 's/^fast-forward at 4x from game time \([0-9.]*\) s$/on \1/p; s/^fast-forward let go at game time \([0-9.]*\) s$/off \1/p; s/^menu: opened at game time \([0-9.]*\) s$/menu \1/p' "$work/run/quillon.log" | tr '\n' ' ')
  python3 - "$times" <<'PY' || fail "fast-forward's game time: $times"
import sys
words = sys.argv[1].split()
events = list(zip(words[0::2], map(float, words[1::2])))
kinds = [kind for kind, _ in events]
assert kinds == ['on', 'off', 'on', 'off', 'menu'], kinds
# Two seconds held, each time: at least three times the normal rate.
assert events[1][1] - events[0][1] >= 6, events
assert events[3][1] - events[2][1] >= 6, events
# A second and a half after letting go: the wall clock's pace again.
assert 1.0 <= events[4][1] - events[3][1] <= 2.5, events
PY
  xdotool key Escape
  sleep 0.5
  escape_until_exit "$window"
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  keys=$(keys_log)
  case " $keys " in *" 29 "*|*" A9 "*) fail "the fast-forward key reached the game: $keys" ;; esac
  ;;
fast_forward_clock)
  # A game loop paced by the timer, watching its tick count for 15 s of game
  # time, with the right trigger held from 1 s to 3 s of wall time: the game
  # time runs at least three times as fast, and the game's clock never goes
  # back nor steps by more than one tick between two of its reads.
  start QLN_TEST_PAD="100:rt=-32768,1000:rt=32767,3000:rt=-32768"
  wait_started
  window=$(wait_window "$title") || fail "no window"
  # The program ends by itself, and Quillon with it.
  for _ in $(seq 300); do grep -q "^stopped: " "$work/run/quillon.log" 2>/dev/null && break; sleep 0.1; done
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  grep -qx "stopped: the game ended (exit code 0)" "$work/run/quillon.log" || fail "the paced program did not end well"
  clock=$(cat "$work/run/save/CLOCK.TXT" 2>/dev/null || true)
  [ "$clock" = "ticks 1500 largest step 1 backwards 0" ] || fail "the game's clock: $clock"
  times=$(sed -n 's/^fast-forward at 4x from game time \([0-9.]*\) s$/\1/p; s/^fast-forward let go at game time \([0-9.]*\) s$/\1/p' "$work/run/quillon.log" | tr '\n' ' ')
  python3 -c 'import sys; t = list(map(float, sys.argv[1].split())); sys.exit(0 if len(t) == 2 and t[1] - t[0] >= 6 else 1)' "$times" ||
    fail "fast-forward's game times: $times"
  ;;
held_input)
  # Keys, a mouse button, the stick and the D-pad held when the menu opens
  # are let go in the game; what the menu took never reaches it (the Return
  # that closed it, held past the repeat delay); the first Return on a fresh
  # menu acts. A save from a Ctrl+F12 menu, resumed, lets Ctrl go as a run
  # that never saved does. The demo writes every key and click it sees.
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 1.5
  xdotool mousemove --window "$window" 640 480
  xdotool keydown a
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  xdotool keydown ctrl
  xdotool key F12
  for _ in $(seq 50); do grep -q "^menu: opened at " "$work/run/quillon.log" && break; sleep 0.1; done
  grep -q "^menu: opened at " "$work/run/quillon.log" || fail "Ctrl+F12 did not open the menu"
  xdotool keyup ctrl
  xdotool keyup a
  xdotool mouseup 1
  sleep 0.4
  # Save (the second entry) into slot 1.
  menu_keys "$window" Down Return Return
  for _ in $(seq 50); do grep -q "^Saved to slot 1 " "$work/run/quillon.log" && break; sleep 0.1; done
  saved=$(log_value '^Saved to slot 1 (game time \([0-9.]*\) s)$')
  [ -n "$saved" ] || fail "no save to slot 1"
  sleep 0.5
  # A fresh menu: its first Return is Resume, held on for a second.
  menu_keys "$window" ctrl+F12
  xdotool keydown Return
  sleep 1.2
  xdotool keyup Return
  [ "$(grep -c '^menu: closed at ' "$work/run/quillon.log")" = 2 ] || fail "the first Return on a fresh menu did nothing"
  sleep 0.5
  escape_until_exit "$window"
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  keys=$(keys_log)
  python3 - "$keys" <<'PY' || fail "the game's keys: $keys"
import sys
keys = sys.argv[1].split()
assert '1C' not in keys and '9C' not in keys, 'Return was the menu\'s'
# a (and its repeats), then Ctrl; the menu lets go of both; the second opening's Ctrl, let go; Escape.
released = keys.index('9E')
assert set(keys[:released]) == {'1E', '1D'}, keys
assert keys[released:released + 4] == ['9E', '9D', '1D', '9D'], keys
assert set(keys[released + 4:]) <= {'01', '81'}, keys
PY
  [ "$(cut -d' ' -f3 < "$work/run/save/MOUSE.TXT" | tr '\n' ' ')" = "1 0 " ] ||
    fail "the game's clicks: $(tr '\n' ';' < "$work/run/save/MOUSE.TXT")"
  # The save resumed without a window, a key after it: Ctrl's release comes first, as it did in the window.
  after=$(python3 -c "print(int(float('$saved') * 1000) + 300)")
  "$build/tools/quillon-run" --save "$work/run/save" --resume "$work/run/save/slot-1.state" --time $((after + 2000)) \
    --key "$after:0x30" --key "$((after + 50)):0xb0" --key "$((after + 400)):0x01" "$build/demo/STTNG.OVL" \
    > "$work/resumed.txt" 2>&1 || true
  keys=$(keys_log)
  python3 - "$keys" <<'PY' || fail "the resumed game's keys: $keys ($(tail -n 3 "$work/resumed.txt"))"
import sys
keys = sys.argv[1].split()
released = keys.index('9E')
assert keys[released:released + 4] == ['9E', '9D', '30', 'B0'], keys
PY

  # The gamepad: the D-pad and the stick held when Start opens the menu; the
  # D-pad let go in the menu; a click after it closes is where the stick had
  # moved the pointer before the menu, not further.
  rm -rf "$work/run/save" "$work/run/quillon.ini.part"
  xdotool mousemove 0 0
  start QLN_TEST_PAD="2000:down=1,2000:leftx=32767,2200:start=1,2300:start=0,2800:down=0,3300:start=1,3400:start=0,4300:a=1,4400:a=0"
  wait_started
  window=$(wait_window "$title") || fail "no window with the gamepad"
  sleep 5.5
  [ "$(grep -c '^menu: closed at ' "$work/run/quillon.log")" = 1 ] || fail "Start did not open and close the menu"
  escape_until_exit "$window"
  [ "$(wait_exit)" = 0 ] || fail "exit status with the gamepad"
  keys=$(keys_log)
  [ "$(grep -c '^50$' "$work/run/save/KEYS.TXT")" = 1 ] && [ "$(grep -c '^D0$' "$work/run/save/KEYS.TXT")" = 1 ] ||
    fail "the D-pad was not let go once in the game: $keys"
  clicks=$(tr '\n' ';' < "$work/run/save/MOUSE.TXT")
  python3 - "$clicks" <<'PY' || fail "the stick moved the pointer on after the menu: $clicks"
import sys
lines = [l.split() for l in sys.argv[1].split(';') if l]
assert len(lines) == 2 and lines[0][2] == '1', lines
# A fifth of a second at full tilt (about 100 pixels); held on after the menu it would reach the edge.
assert 330 <= int(lines[0][0]) <= 520, lines
PY
  ;;
gl_small_integer)
  # Whole multiples in a window smaller than the game's picture: the whole
  # picture in the window's 4:3 area, with OpenGL and with SDL's renderer.
  "$build/tools/quillon-run" --save "$work/headless" --time 6000 --frame "$work/game.png" "$work/game" >/dev/null || true
  convert "$work/game.png" -resize 400x300 "$work/small.png"
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    printf 'game=%s\nhires3d=0\nscaling=integer\n' "$work/game" > "$work/run/quillon.ini"
    start_held "$setting"
    xdotool windowsize "$window" 400 300
    sleep 1.5
    import -window "$window" "$work/shot.png"
    [ "$(geometry "$window")" = 400x300 ] || fail "the window is $(geometry "$window") with $setting"
    compare -metric RMSE "$work/shot.png" "$work/small.png" null: 2>"$work/rmse.txt" || true
    python3 -c "import sys; sys.exit(0 if float('$(sed 's/.*(\(.*\))/\1/' "$work/rmse.txt")') < 0.08 else 1)" ||
      { cp "$work/shot.png" /tmp/quillon-small-integer.png 2>/dev/null || true; fail "not the whole picture with $setting: RMSE $(cat "$work/rmse.txt")"; }
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
  done
  ;;
gl_thumbnail)
  # A slot's picture is the window's, hi-res 3D included and the menu left
  # out, with OpenGL and with SDL's renderer. The game's own picture lacks
  # the polygons the hi-res 3D takes over.
  rmse() { { compare -metric RMSE "$1" "$2" null: 2>&1 || true; } | sed 's/.*(\(.*\))/\1/'; }
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    printf 'game=%s\nhires3d=2\n' "$work/game" > "$work/run/quillon.ini"
    rm -rf "$work/run/save"
    start_held "$setting"
    sleep 1
    import -window "$window" "$work/shown.png"
    menu_keys "$window" ctrl+F12 Down Return Return
    for _ in $(seq 50); do [ -f "$work/run/save/slot-1.png" ] && break; sleep 0.1; done
    [ -f "$work/run/save/slot-1.png" ] || fail "no picture for slot 1 with $setting"
    convert "$work/shown.png" -resize 160x120! "$work/shown-small.png"
    "$build/tools/quillon-state" "$work/run/save/slot-1.state" --video "$work/game-own.png" > "$work/state.txt" 2>&1 ||
      fail "slot 1's state gives no picture: $(cat "$work/state.txt")"
    convert "$work/game-own.png" -resize 160x120! "$work/own-small.png"
    window_rmse=$(rmse "$work/run/save/slot-1.png" "$work/shown-small.png")
    own_rmse=$(rmse "$work/own-small.png" "$work/shown-small.png")
    python3 -c "import sys; sys.exit(0 if float('$window_rmse') < 0.04 and float('$own_rmse') > 2 * float('$window_rmse') else 1)" ||
      fail "slot 1's picture is not the window's with $setting (RMSE $window_rmse; the game's own picture $own_rmse)"
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
  done
  ;;
gl_hires_off)
  # Hi-res 3D turned off in the menu: the next pictures are the game's own,
  # its 3D drawn by itself, with OpenGL and with SDL's renderer.
  "$build/tools/quillon-run" --save "$work/headless" --time 6000 --frame "$work/game.png" "$work/game" >/dev/null || true
  for setting in QLN_UNUSED=1 QLN_NO_GL=1; do
    printf 'game=%s\nhires3d=2\nscaling=nearest\n' "$work/game" > "$work/run/quillon.ini"
    start_held "$setting"
    xdotool key F11
    # Settings (the fourth entry), Hi-res 3D (its second), from 2x up to Off.
    menu_keys "$window" ctrl+F12 Down Down Down Return Down Return Up Up Return
    wait_line "setting: hires3d=0" || fail "the menu did not turn hi-res 3D off with $setting"
    menu_keys "$window" Escape
    sleep 1.5
    import -window root "$work/shot.png"
    "$(dirname "$0")/../support/scaled_picture.py" nearest "$work/shot.png" "$work/game.png" ||
      { cp "$work/shot.png" /tmp/quillon-hires-off.png 2>/dev/null || true; fail "not the game's own picture with $setting"; }
    escape_until_exit "$window"
    [ "$(wait_exit)" = 0 ] || fail "exit status with $setting"
  done
  ;;
full_disk)
  # On a disk that fills up, F12, a slot save, a settings change and Quit
  # each fail cleanly: the program goes on, says why, and every file it
  # kept is as it was, with nothing left beside them.
  wait_output() { # a line of the program's output, soon
    for _ in $(seq 100); do grep -qF "$1" "$work/out.txt" 2>/dev/null && return 0; sleep 0.1; done
    return 1
  }
  # Each file written once, on room enough.
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  sleep 1.5
  menu_keys "$window" F12
  wait_output "saved the machine state to save/snapshot.state" || fail "no snapshot"
  menu_keys "$window" ctrl+F12 Down Return Return
  wait_output "Saved to slot 1 " || fail "no save to slot 1"
  menu_keys "$window" ctrl+F12 Down Down Down Return Return Down Return
  wait_output "setting: scaling=nearest" || fail "no setting"
  menu_keys "$window" Escape ctrl+F12 Down Down Down Down Down Return
  [ "$(wait_exit)" = 0 ] || fail "exit status on room enough"
  closed=$(log_value '^quit from the menu: .*; game time \([0-9.]*\) s$')
  kept="quillon.ini save/snapshot.state save/last.state save/slot-1.state save/slot-1.png"
  (cd "$work/run" && sha256sum $kept) > "$work/kept.sha256"
  # The same folder on a small filesystem, filled to its last byte once the
  # program runs; without a way to mount one, writes fail as on a full disk.
  full=()
  mkdir -p "$work/copy"
  cp -a "$work/run/." "$work/copy/"
  if mount -t tmpfs -o size=$(($(du -sk "$work/copy" | cut -f1) + 8192))k tmpfs "$work/run" 2>/dev/null; then
    cp -a "$work/copy/." "$work/run/"
  else
    full=(QLN_TEST_FULL_DISK="$work/disk-is-full")
  fi
  start "${full[@]}" QLN_UNUSED=1
  box=$(wait_window "Quillon") || fail "no question to continue"
  press_in_box "$box" Return
  wait_line "continued from save/last.state (game time $closed s)" || fail "did not continue from $closed s"
  window=$(wait_window "$title") || fail "no window on the full disk"
  sleep 1
  if [ ${#full[@]} = 0 ]; then
    dd if=/dev/zero of="$work/run/filler" bs=64k 2>/dev/null || true
    [ "$(df --output=avail "$work/run" | tail -n 1 | tr -d ' ')" = 0 ] || fail "the small filesystem is not full"
  else
    touch "$work/disk-is-full"
  fi
  menu_keys "$window" F12
  wait_output "could not save the state: cannot write $work/run/save/snapshot.state: No space left on device" ||
    fail "F12 on a full disk"
  menu_keys "$window" ctrl+F12 Down Return Return Return
  wait_output "could not save slot 1: cannot write $work/run/save/slot-1.state: No space left on device" ||
    fail "a slot save on a full disk"
  menu_keys "$window" Escape ctrl+F12 Down Down Down Return Return Down Return
  wait_output "setting: scaling=smooth, for this run only: cannot write $work/run/quillon.ini: No space left on device" ||
    fail "a setting on a full disk"
  menu_keys "$window" Escape ctrl+F12 Down Down Down Down Down Return
  [ "$(wait_exit)" = 0 ] || fail "exit status on a full disk"
  grep -qF "could not save the state: cannot write $work/run/save/last.state: No space left on device" "$work/out.txt" ||
    fail "Quit on a full disk"
  (cd "$work/run" && sha256sum -c --quiet "$work/kept.sha256") || fail "a file kept before the disk was full changed"
  [ -z "$(find "$work/run" -name '*.part')" ] || fail "files left beside: $(find "$work/run" -name '*.part')"
  ;;
natives_other_program)
  # The demo's clock is not the English 1.01a program's: nothing is installed.
  start
  wait_started
  window=$(wait_window "$title") || fail "no window"
  xdotool windowfocus --sync "$window"
  sleep 0.5
  xdotool key Escape
  [ "$(wait_exit)" = 0 ] || fail "exit status"
  grep -qx "native functions: off (they are written for the English 1.01a program)" "$work/run/quillon.log" ||
    fail "no log line about the native functions being off"
  ! grep -qE "^native [A-Za-z]+ \\(" "$work/run/quillon.log" || fail "a native function was reported"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"

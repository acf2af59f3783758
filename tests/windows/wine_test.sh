#!/usr/bin/env bash
# The Windows build under Wine must do what the Linux build does, byte for
# byte: usage: wine_test.sh CASE LINUX_BUILD WINDOWS_BUILD DISPLAY_NUMBER
#   guest_programs  the conformance and machine programs: same console output,
#                   same files written, same picture, same sound
#   standin         the stand-in game, natives shadowed and hi-res 3D on
#   window          quillon.exe opens its window, shows the demo's picture,
#                   and its menu saves to a slot
#   unit_tests      the unit tests built for Windows (tests/windows/CMakeLists.txt)
set -euo pipefail
# A command failing outside the checks below says where, instead of ending silently.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
case_name=$1
linux=$(cd "$2" && pwd)
windows=$(cd "$3" && pwd)
display=$4
root=$(cd "$(dirname "$0")/../.." && pwd)

# Wine's own errors reach standard error (kept, and shown when a run fails);
# its notes on what it leaves unimplemented do not.
export WINEDEBUG=fixme-all
# A Wine prefix of the build's own for each case, made once, so that the
# cases that need no wall clock run beside other tests with a Wine server of
# their own; nothing goes into the home folder.
export WINEPREFIX="$windows/wine-prefix-$case_name"
export QLN_ELF2LE="$linux/tools/elf2le" QLN_GUEST_LIB="$linux/guest-lib"

work=$(mktemp -d)
pids=()
cleanup() {
  # Wine's server outlives its programs and keeps the display it started
  # with: ended, and waited for, so that the next test starts its own.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
wine_stderr= # the standard error of the Windows run being checked
fail() {
  echo "FAILED: $*" >&2
  if [ -n "$wine_stderr" ]; then
    echo "--- standard error under Wine:" >&2
    tail -n 40 "$wine_stderr" >&2
  fi
  exit 1
}

# One Wine server for the whole test, started before its first program and
# kept running (-p) until the end. Left to itself the server ends a few
# seconds after the last program, and a program that starts just then can
# lose its connection and end with nothing printed. The prefix is made once,
# under a lock, and a server still ending from an earlier test is waited for.
# Wine 8 now and then ends at its very start, before the program runs, when
# its fixed shared page finds its address taken ("failed to map the shared
# user data"): such a start is tried again, up to three times in all.
wine_start_lost() {
  grep -q 'failed to map the shared user data' "$1" 2>/dev/null
}
start_wine() {
  (
    flock 9
    wineserver -w 2>/dev/null || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      for try in 1 2 3; do
        wineboot -i > "$work/wineboot.txt" 2>&1 && break
        wine_start_lost "$work/wineboot.txt" && [ $try -lt 3 ] || { cat "$work/wineboot.txt" >&2; exit 1; }
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        rm -rf "$WINEPREFIX"
      done
      wineserver -w
    fi
  ) 9> "$WINEPREFIX.lock" || fail "could not make the Wine prefix"
  wineserver -p || fail "the Wine server did not start"
}

# The Windows programs with their SDL3.dll, as in the download.
mkdir -p "$work/win"
cp "$windows"/tools/quillon-run.exe "$windows"/app/quillon.exe "$work/win/"
sdl_prefix=$(sed -n 's/^QLN_SDL3_WIN64_PREFIX:PATH=//p' "$windows/CMakeCache.txt")
cp "${sdl_prefix:-/opt/quillon-sdl3-win64}/bin/SDL3.dll" "$work/win/"

# run_both NAME [quillon-run arguments...]: the same run on both builds, each
# with a save folder of its own; the host's timing line differs and is left out.
run_both() {
  local name=$1; shift
  for side in linux windows; do
    local out="$work/$name.$side"
    mkdir -p "$out"
    local args=(--save "$out/save" --frame "$out/frame.png" --sound "$out/sound.raw" "$@")
    if [ $side = linux ]; then
      "$linux/tools/quillon-run" "${args[@]}" > "$out/stdout" 2> "$out/stderr" || echo "exit $?" >> "$out/stdout"
    else
      for try in 1 2 3; do
        wine "$work/win/quillon-run.exe" "${args[@]}" > "$out/stdout" 2> "$out/stderr" && break
        local status=$?
        wine_start_lost "$out/stderr" && [ $try -lt 3 ] || { echo "exit $status" >> "$out/stdout"; break; }
        rm -rf "$out/save" "$out/frame.png" "$out/sound.raw"
      done
    fi
    # The host's timing line differs; a path the tool prints joins its
    # parts with the host's separator.
    grep -a -v '^stats: ' "$out/stdout" | sed 's|\\|/|g' > "$out/console" || true
  done
  local l="$work/$name.linux" w="$work/$name.windows"
  # Whatever fails now, what Wine and the program said on the way goes with it.
  wine_stderr="$w/stderr"
  if [ "$name" = ulps ]; then
    # The x87's transcendentals come from the host's maths library, which
    # Windows and Linux round differently: within one unit in the last place.
    python3 - "$l/console" "$w/console" <<'PY' || fail "$name: results more than one unit apart"
import sys
a = open(sys.argv[1]).read().split('\n')
b = open(sys.argv[2]).read().split('\n')
assert len(a) == len(b) and len(a) > 1000, "different line counts"
for x, y in zip(a, b):
    if x == y:
        continue
    fx, fy = x.split(), y.split()
    assert fx[:-1] == fy[:-1] and len(fx) >= 3 and len(fx) == len(fy), (x, y)
    assert abs(int(fx[-1], 16) - int(fy[-1], 16)) <= 1, (x, y)
PY
  else
    cmp -s "$l/console" "$w/console" || { diff "$l/console" "$w/console" | head -20 >&2; fail "$name: console output differs"; }
  fi
  for f in frame.png sound.raw; do
    if [ -f "$l/$f" ] || [ -f "$w/$f" ]; then
      cmp -s "$l/$f" "$w/$f" || fail "$name: $f differs"
    fi
  done
  diff -r "$l/save" "$w/save" >/dev/null 2>&1 || { [ ! -e "$l/save" ] && [ ! -e "$w/save" ]; } ||
    fail "$name: the save folders differ"
  [ -s "$l/console" ] || fail "$name: no output at all"
  ! grep -q '^usage:' "$l/stderr" || fail "$name: quillon-run refused its arguments"
  wine_stderr=
  echo "same: $name"
}

case "$case_name" in
guest_programs)
  start_wine
  for source in "$root"/guest/tests/conformance/*.c "$root"/guest/tests/machine/*.c; do
    name=$(basename "$source" .c)
    [ "$name" = bad ] && continue
    "$root/scripts/guest-cc" -o "$work/$name.ovl" "$source"
    run_both "$name" --time 20000 "$work/$name.ovl" -- first "second word"
  done
  # Misbehaving programs: the same report of what went wrong.
  for bad in 1 2 3 4 5 6 7 8; do
    "$root/scripts/guest-cc" -D BAD=$bad -o "$work/bad$bad.ovl" "$root/guest/tests/machine/bad.c"
    run_both "bad$bad" --time 5000 "$work/bad$bad.ovl"
  done
  # A file name beyond ASCII: the save folder and the program's own path.
  mkdir -p "$work/Übung ✓"
  cp "$work/files.ovl" "$work/Übung ✓/files.ovl"
  run_both unicode --time 20000 "$work/Übung ✓/files.ovl"
  # Names DOS refuses, devices and names Windows treats specially, through
  # every call that takes a name: the same answers, and nothing written
  # outside the save folder (Wine's drive C included).
  "$root/scripts/guest-cc" -o "$work/names.ovl" "$root/guest/tests/attacks/names.c"
  run_both names --time 20000 "$work/names.ovl"
  escaped=$(find "$work" "$WINEPREFIX/drive_c" \( -iname 'QLNESC*' -o -iname 'ESCAPED*' \) -not -path '*/save/*')
  [ -z "$escaped" ] || fail "names: written outside the save folder: $escaped"
  ;;
standin)
  start_wine
  run_both standin --time 8000 --native "*=shadow" "$linux/standin"
  run_both standin_hires --time 4000 --hires3d 2 "$linux/standin"
  # A texture pack: the cube's texture dumped by the Linux build, replaced by
  # an ImageMagick picture; both builds draw it the same, filtered or not.
  "$linux/tools/quillon-run" --save "$work/dump-save" --time 4000 --textures dump --textures-dir "$work/pack" \
    "$linux/standin" > /dev/null || true # the run stops at its time limit
  mkdir -p "$work/pack/replace"
  for file in "$work/pack/dump"/*.png; do
    convert "$file" -filter point -resize 400% -fill '#FF00FF' -colorize 40% PNG32:"$work/pack/replace/$(basename "$file")"
  done
  [ -n "$(ls "$work/pack/replace")" ] || fail "no textures dumped for the pack"
  for filter in linear nearest; do
    run_both "standin_pack_$filter" --time 4000 --hires3d 2 --textures replace --textures-dir "$work/pack" \
      --texture-filter $filter "$linux/standin"
    grep -q "^textures: [1-9][0-9]* drawn from " "$work/standin_pack_$filter.linux/console" ||
      fail "the pack was not drawn with $filter"
  done
  ;;
window)
  export DISPLAY=:$display SDL_AUDIO_DRIVER=dummy
  Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  pids+=($!)
  start_wine # after the display is up: Wine's desktop takes the display it finds
  echo "game=$linux/demo" > "$work/win/quillon.ini"
  (cd "$work/win" && wine ./quillon.exe > "$work/out.txt" 2>&1) &
  pids+=($!)
  title="Quillon 0.1.2-alpha - Star Trek: The Next Generation, A Final Unity"
  window=
  for _ in $(seq 300); do
    # xwininfo fails when a window goes away during its walk (Wine makes and
    # drops some at start): try again rather than end the script
    window=$(xwininfo -root -tree 2>/dev/null | awk -v name="$title" '!found && index($0, "\"" name "\":") { print $1; found = 1 }') || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { cat "$work/out.txt" >&2; fail "quillon.exe showed no window titled '$title'"; }
  for _ in $(seq 100); do grep -q "^game clock" "$work/win/quillon.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "^game clock" "$work/win/quillon.log" 2>/dev/null || fail "quillon.exe wrote no log beside itself"
  sleep 2
  "$linux/tools/quillon-run" --save "$work/headless" --time 500 --frame "$work/expected.png" "$linux/demo/STTNG.OVL" >/dev/null || true
  import -window "$window" "$work/shot.png"
  "$root/tests/support/shows_demo.py" "$work/expected.png" "$work/shot.png" 1 ||
    fail "the window does not show the demo's picture"
  [ -d "$work/win/save" ] || fail "no save folder beside quillon.exe"
  # The menu: Save, then the first slot; the slot and its picture are written.
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  for key in ctrl+F12 Down Return Return; do xdotool key "$key"; sleep 0.5; done
  for _ in $(seq 100); do grep -q "^Saved to slot 1 " "$work/win/quillon.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "^menu: opened at " "$work/win/quillon.log" || fail "Ctrl+F12 did not open the menu under Wine"
  grep -q "^Saved to slot 1 " "$work/win/quillon.log" || fail "the menu did not save to slot 1 under Wine"
  [ -s "$work/win/save/slot-1.state" ] && [ -s "$work/win/save/slot-1.png" ] || fail "slot 1's files are missing under Wine"
  # Fast-forward: the menu closed by its save, the key left of 1 held for
  # two seconds runs the game at least three times as fast.
  sleep 1
  xdotool keydown grave
  sleep 2
  xdotool keyup grave
  for _ in $(seq 50); do grep -q "^fast-forward let go at " "$work/win/quillon.log" 2>/dev/null && break; sleep 0.1; done
  times=$(sed -n 's/^fast-forward at 4x from game time \([0-9.]*\) s\r\{0,1\}$/\1/p; s/^fast-forward let go at game time \([0-9.]*\) s\r\{0,1\}$/\1/p' "$work/win/quillon.log" | tr '\n' ' ')
  python3 -c 'import sys; t = list(map(float, sys.argv[1].split())); sys.exit(0 if len(t) == 2 and t[1] - t[0] >= 6 else 1)' "$times" ||
    fail "fast-forward under Wine: game times $times"
  ;;
unit_tests)
  start_wine
  cp "$work/win/SDL3.dll" "$work/"
  ran=0
  for test in "$windows"/tests/windows/*_test.exe; do
    cp "$test" "$work/"
    for try in 1 2 3; do
      (cd "$work" && wine "./$(basename "$test")" > "$work/unit.txt" 2>&1) && break
      wine_start_lost "$work/unit.txt" && [ $try -lt 3 ] ||
        { tail -n 30 "$work/unit.txt" >&2; fail "$(basename "$test") failed under Wine"; }
    done
    grep -q '^\[  PASSED  \]' "$work/unit.txt" || fail "$(basename "$test") passed nothing"
    echo "passed: $(basename "$test") ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$work/unit.txt"))"
    ran=$((ran + 1))
  done
  [ $ran -gt 0 ] || fail "no unit tests in $windows/tests/windows"
  ;;
*) fail "unknown case $case_name" ;;
esac

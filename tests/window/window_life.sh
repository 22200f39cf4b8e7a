#!/usr/bin/env bash
# The studio in real windows on an X server: the splash hands off to the main window, which
# appears at its size, restores its saved place, draws the page, takes files dropped from a file
# manager and its theme, and closes with the right codes.
# Usage (under scripts/with-xvfb.sh): window_life.sh <velmiran> <close_window> <drop_files>
#   <project file>
set -u
velmiran=$1
close_window=$2
drop_files=$3
fixture=$4
work=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"

cleanup() {
  # Only this test's studio and its own web processes: other studios may run on the machine.
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT


start() {  # start <home>: the studio with its windows and the test bridge
  VELMIRAN_TEST_COMMANDS=1 VELMIRAN_TEST_BRIDGE=1 start_studio "$1" "$velmiran"
}

web_processes_of() {  # the WebKit web processes below a studio (they run inside bwrap)
  local child
  for child in $(pgrep -P "$1"); do
    [[ $(readlink "/proc/$child/exe") == */WebKitWebProcess ]] && echo "$child"
    web_processes_of "$child"
  done
}

main_window() { xdotool search --onlyvisible --name '^Velmiran$' 2>/dev/null | head -1; }

wait_for_main() {
  for _ in $(seq 1 200); do
    wid=$(main_window)
    [ -n "$wid" ] && return 0
    sleep 0.1
  done
  return 1
}

geometry() {  # "<x> <y> <width> <height>" of a window
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

wait_exit() {  # wait_exit <seconds>: sets code and took (seconds), or code=timeout
  local limit=$1 start_ns
  start_ns=$(date +%s%N)
  for _ in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      code=$?
      took=$((($(date +%s%N) - start_ns) / 1000000000))
      pid=
      return
    fi
    sleep 0.1
  done
  code=timeout
}

# 1. Hand-off, first appearance, page drawn, close through the page.
home=$work/first
start "$home"
check "the bridge address is printed" test -n "$bridge"
check "the main window appears after the splash hands off" wait_for_main
log_file=$home/data/app.velmiran/logs/velmiran.log
check "the splash page asked to be shown (its line reached the log)" \
  grep -q '\]\[INFO\]\[velmiran::splash\] \[splash-boot\] show_splashscreen_window invoked$' "$log_file"
viewable_splash() {
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    xwininfo -id "$w" | grep -q 'Width: 600' && xwininfo -id "$w" | grep -q 'Height: 360' && echo "$w"
  done
}
check "the splash window is gone after the hand-off" test -z "$(viewable_splash)"
check "the main window is 1280x720 and centred" test "$(geometry "$wid")" = "320 180 1280 720"
# The page paints once its web process has loaded it: on a busy machine that takes seconds.
for _ in $(seq 1 30); do
  sleep 0.5
  import -window "$wid" "$home/main.png"
  deviation=$(convert "$home/main.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }' && break
done
check "the main window shows a drawn page (screenshot not blank: $deviation)" \
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }'
cp "$home/main.png" "${VELMIRAN_SCREENSHOT_DIR:-$work}/main-window.png" 2>/dev/null
for theme in '"dark"' '"light"' null; do
  check "the window takes the theme $theme" \
    test "$(invoke 'plugin:window%7Cset_theme' "{\"label\":\"main\",\"theme\":$theme}")" = null
done
check "a theme it does not know is refused" \
  grep -q "unknown theme 'sépia'" <<<"$(invoke 'plugin:window%7Cset_theme' '{"label":"main","theme":"sépia"}')"

# A project file dragged from a file manager onto the library opens its project.
dropped="$work/Glissé depuis le bureau.zezera"
cp "$fixture" "$dropped"
"$drop_files" "$wid" 640 400 "$dropped"
check "the window takes the files dropped on it" test $? = 0
registered() {
  python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT count(*) FROM projects WHERE path = ?", (sys.argv[2],)).fetchone()[0])' \
    "$home/config/app.velmiran/projects.db" "$dropped" 2>/dev/null
}
for _ in $(seq 1 100); do
  [ "$(registered)" = 1 ] && break
  sleep 0.1
done
check "the dropped project file is registered in the projects index" test "$(registered)" = 1
"$close_window" "$wid"
wait_exit 15
check "closing main runs the page's close sequence and exits 0 (code $code, ${took:-?} s)" \
  test "$code" = 0 -a "${took:-99}" -lt 8
check "the main window's state is saved" grep -q '"main"' "$home/config/app.velmiran/.window-state.json"

# 2. The saved place is restored once the splash has gone.
cat >"$home/config/app.velmiran/.window-state.json" <<'JSON'
{"main": {"width": 1000, "height": 600, "x": 100, "y": 50, "maximized": false, "fullscreen": false, "visible": true}}
JSON
start "$home"
wait_for_main
sleep 0.5
check "main reopens at its saved size and place ($(geometry "$wid"))" test "$(geometry "$wid")" = "100 50 1000 600"

# 3. quit_app ends the process with exit code 1.
invoke quit_app '{}' >/dev/null
wait_exit 10
check "quit_app exits with code 1 (code $code)" test "$code" = 1

# 3b. A damaged state file, nested far too deep or of the wrong types, neither stops the start
# nor stays in place.
state=$home/config/app.velmiran/.window-state.json
for damage in deep typed; do
  rm -f "$state".broken-*
  if [ "$damage" = deep ]; then
    { printf '{"pad":'; head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'
      printf ',"main":{"width":800,"height":500}}'; } >"$state"
  else
    echo '{"main": {"width": "large", "height": 500, "x": [1], "y": {}, "maximized": 1}}' >"$state"
  fi
  start "$home"
  check "a $damage state file lets the main window appear" wait_for_main
  [ "$damage" = deep ] && check "the deep state file is set aside" ls "$state".broken-*
  invoke quit_app '{}' >/dev/null
  wait_exit 10
done

# 4. A page that does not answer does not hold the exit for more than 10 s.
start "$work/frozen"
wait_for_main
web_processes=$(web_processes_of "$pid")
kill -STOP $web_processes
"$close_window" "$wid"
wait_exit 20
kill -CONT $web_processes 2>/dev/null
check "a frozen page delays the exit by at most 10 s (code $code, ${took:-?} s)" \
  test "$code" = 0 -a "${took:-0}" -ge 9 -a "${took:-99}" -le 13

# 5. A broken application context ends start-up with code 101 and one line on standard error.
echo '{"productName": ' >"$work/broken.json"
HOME=$work/broken VELMIRAN_TEST_COMMANDS=1 VELMIRAN_CONTEXT_FILE=$work/broken.json \
  "$velmiran" >"$work/broken.out" 2>"$work/broken.err"
code=$?
check "a broken context exits with code 101 (code $code)" test "$code" = 101
check "a broken context writes one line on standard error" test "$(wc -l <"$work/broken.err")" = 1

finish_checks window

#!/usr/bin/env bash
# The editor in the real window: a project made from a video opens from the command line, its
# picture shows above the band, and Space plays it through the native audio engine.
# Usage (under scripts/with-xvfb.sh, beside scripts/with-sound-server.sh):
#   editor_playback.sh <velmiran> <template>
set -u
velmiran=$1
template=$2
work=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"

cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

video=$work/clip.mp4
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=640x360:rate=25:d=6 \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:d=6" -c:v libx264 -pix_fmt yuv420p \
  -c:a aac -shortest "$video"
project=$work/Lecture.zezera
python3 - "$template" "$video" "$project" <<'PY'
import json, sys
template, video, project = sys.argv[1:]
document = json.load(open(template))
document["metadata"].update(id="6f1d1f7e-4b7a-4c55-9a34-2f1c0d3e5a10", name="Lecture")
document["video"]["source"] = {"path": video, "filename": "clip.mp4", "duration": 6,
                               "fps": 25, "dimensions": {"width": 640, "height": 360}}
document["timeline"]["totalDuration"] = 6
json.dump(document, open(project, "w"), indent=2)
PY
# Newer than the working copy the studio makes when it first lists the file: no recovery offer.
touch -d '+1 hour' "$project"

main_window() { xdotool search --onlyvisible --name '^Velmiran$' 2>/dev/null | head -1; }
home=$work/home
VELMIRAN_TEST_COMMANDS=1 VELMIRAN_TEST_BRIDGE=1 start_studio "$home" "$velmiran" "$project"
wid=
for _ in $(seq 1 200); do
  wid=$(main_window)
  [ -n "$wid" ] && break
  sleep 0.1
done
check "the main window appears" test -n "$wid"
log_file=$home/data/app.velmiran/logs/velmiran.log

# The picture area is the band's upper neighbour: its colour bars are the video's.
shot=$work/editor.png
colourful=0
for _ in $(seq 1 60); do
  sleep 0.5
  import -window "$wid" "$shot"
  read -r width height < <(identify -format '%w %h' "$shot")
  # Share of strongly coloured pixels in the upper half (the video), then in the lower (band).
  colourful=$(convert "$shot" -crop "${width}x$((height / 2))+0+0" +repage -colorspace HSL \
    -channel G -separate -threshold 60% -format '%[fx:mean]' info:)
  awk -v c="$colourful" 'BEGIN { exit !(c > 0.03) }' && break
done
cp "$shot" "${VELMIRAN_SCREENSHOT_DIR:-$work}/editor-playback.png" 2>/dev/null
check "the picture shows above the band (coloured share of the upper half: $colourful)" \
  awk -v c="$colourful" 'BEGIN { exit !(c > 0.03) }'

# Space from the keyboard, once the pointer has given the window the focus.
read -r x y w h < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF}
  /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}')
# The status bar at the bottom holds no control that Space or F would act on.
xdotool mousemove $((x + w / 2)) $((y + h - 12)) click 1
sleep 0.3
xdotool key space
started=no
for _ in $(seq 1 50); do
  sleep 0.2
  grep -q '\[native\] démarrage : son' "$log_file" 2>/dev/null && started=yes && break
done
check "Space starts the sound on the picture (the player's start line is in the log)" \
  test "$started" = yes
sleep 1
import -window "$wid" "$work/playing.png"
moved=$(compare -metric AE -fuzz 5% "$shot" "$work/playing.png" null: 2>&1)
check "the picture and the band move while playing ($moved pixels changed)" \
  test "${moved%%.*}" -gt 1000
# The preview's full screen follows the window: F enters it from the edit view, and the window
# leaving full screen by other means (here the property a window manager keeps) brings the edit
# view back. Xvfb has no window manager: the test stands in for one.
events=$work/events
curl -sN "${bridge}events" >"$events" &
events_pid=$!
view_script='(() => { const p = document.querySelector(".preview");
  const view = p ? (p.dataset.fullscreen === "true" ? "fullscreen" : "preview") : "edit";
  window.__VELMIRAN__.invoke("plugin:event|emit", JSON.stringify({event: "test:view", payload: view}),
    "application/json"); })()'
view_request=$(python3 -c 'import json,sys; print(json.dumps({"label": "main", "script": sys.argv[1]}))' "$view_script")
view=
wait_view() {  # wait_view <view>: asks the page for its view until it answers <view>
  for _ in $(seq 1 40); do
    invoke test_eval_in_window "$view_request" >/dev/null
    sleep 0.25
    view=$(grep -A1 '^event: test:view' "$events" | sed -n 's/^data: "\(.*\)"/\1/p' | tail -1)
    [ "$view" = "$1" ] && return 0
  done
  return 1
}
wm_fullscreen() {  # wm_fullscreen on|off: the window manager's word on the window's state
  if [ "$1" = on ]; then
    xprop -id "$wid" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_FULLSCREEN
  else
    xprop -id "$wid" -remove _NET_WM_STATE
  fi
}
check "the page starts in the edit view" wait_view edit
xdotool key f
check "F enters the preview's full screen" wait_view fullscreen
wm_fullscreen on
sleep 0.5
check "the window going full screen keeps it" wait_view fullscreen
wm_fullscreen off
check "the window leaving full screen by other means returns to the edit view" \
  wait_view edit
kill "$events_pid" 2>/dev/null
# The splash's update check has no feed host to reach here: its line is not the page's.
check "the page wrote no error" \
  bash -c "! grep 'ERROR' '$log_file' | grep -v -q 'velmiran::updater'"

finish_checks editor_playback

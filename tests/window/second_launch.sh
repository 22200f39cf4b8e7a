#!/usr/bin/env bash
# A later launch while the studio runs in real windows: it hands its project files and links to
# the running process, which announces them to the page as events, in order, and the later
# launch exits 0 at once, before any migration, database or window of its own.
# Usage (under scripts/with-xvfb.sh): second_launch.sh <velmiran>
set -u
velmiran=$1
work=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
events_pid=

cleanup() {
  [ -n "$events_pid" ] && kill "$events_pid" 2>/dev/null
  [ -n "$pid" ] && { kill -TERM "$pid"; wait "$pid"; } 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
run=$work/run
projects=$home/projets
mkdir -m 700 "$run"
mkdir -p "$projects/saison" "$work/ailleurs/saison"
touch "$projects/Film.zezera" "$projects/saison/Episode.ZEZERAPKG" "$projects/notes.txt" \
  "$projects/Archive.zezerapkg"
# The same relative name exists where the running process was started: it must not be taken.
touch "$work/ailleurs/saison/Episode.ZEZERAPKG"

later() {  # later <folder> <arguments...>: a later launch from <folder>; sets later_code, later_ms
  local folder=$1 start_ns
  shift
  start_ns=$(date +%s%N)
  (cd "$folder" && HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$run timeout 20 "$velmiran" "$@" \
    >"$work/later.out" 2>"$work/later.err")
  later_code=$?
  later_ms=$((($(date +%s%N) - start_ns) / 1000000))
}

event_data() {  # event_data <name>: the payloads of that event, one a line, in arrival order
  awk -v name="event: $1" '$0 == name { take = 1; next } take && /^data: / { print substr($0, 7); take = 0 }' \
    "$work/events"
}

wait_for_events() {  # wait_for_events <name> <count>
  for _ in $(seq 1 50); do
    [ "$(event_data "$1" | wc -l)" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

cd "$work/ailleurs"
XDG_RUNTIME_DIR=$run VELMIRAN_TEST_COMMANDS=1 VELMIRAN_TEST_BRIDGE=1 start_studio "$home" "$velmiran"
cd "$work"
check "the running studio prints its bridge address" test -n "$bridge"
main_shown() { test -n "$(xdotool search --onlyvisible --name '^Velmiran$' 2>/dev/null)"; }
wait_main() { for _ in $(seq 1 200); do main_shown && return 0; sleep 0.1; done; return 1; }
# Its page takes the start-up list once, when it starts: hand over after that.
check "the main window is shown" wait_main
sleep 1
curl -sN "${bridge}events" >"$work/events" &
events_pid=$!
sleep 0.5
log=$home/data/app.velmiran/logs/velmiran.log

later "$projects" Film.zezera notes.txt absent.zezera saison/Episode.ZEZERAPKG
check "a later launch with files exits 0 (code $later_code)" test "$later_code" = 0
check "it hands over at once (${later_ms} ms)" test "$later_ms" -lt 5000
check "it opens no bridge and prints nothing" test ! -s "$work/later.out" -a ! -s "$work/later.err"
check "the page receives both files, in argument order, from the later launch's folder" \
  wait_for_events open-project-file 2
check "the announced paths ($(event_data open-project-file | tr '\n' ' '))" test "$(event_data open-project-file)" = \
  "$(printf '{"path":"%s"}\n{"path":"%s"}' "$projects/Film.zezera" "$projects/saison/Episode.ZEZERAPKG")"

later "$work" "velmiran://join/SECRET42"
check "a later launch with a link exits 0 (code $later_code)" test "$later_code" = 0
check "the page receives the link" wait_for_events deep-link://new-url 1
check "the link event holds the one link" \
  test "$(event_data deep-link://new-url)" = '["velmiran://join/SECRET42"]'
check "the link becomes the current one" \
  test "$(invoke 'plugin:deep-link|get_current' '{}')" = '["velmiran://join/SECRET42"]'
sleep 0.3
check "the received link is logged with its join code masked" \
  grep -q '\[deep-link\] reçu : 1 URL(s) \[velmiran://join/\*\*\*$' "$log"
check "the join code never reaches the log" bash -c "! grep -q SECRET42 '$log'"

later "$work" "velmiran://join/OTHER" "file://$projects/Archive.zezerapkg"
check "a later launch with a link and a file (as a file URI) exits 0" test "$later_code" = 0
check "the file is announced" wait_for_events open-project-file 3
check "no link is announced with a file beside it" test "$(event_data deep-link://new-url | wc -l)" = 1
check "the page finds every announced file in the pending list too" \
  test "$(invoke consume_pending_open_files '{}')" = \
  "[\"$projects/Film.zezera\",\"$projects/saison/Episode.ZEZERAPKG\",\"$projects/Archive.zezerapkg\"]"

migrations=$(grep -c '\[velmiran_lib\] \[migration\]' "$log")
check "only the running process migrated its data ($migrations outcome line)" test "$migrations" = 1
check "the instance folder is the user's only" test "$(stat -c %a "$run/app.velmiran")" = 700
check "the lock and the socket are the user's only" \
  test "$(stat -c %a "$run"/app.velmiran/*.lock) $(stat -c %a "$run"/app.velmiran/*.sock)" = "600 600"

# Another data folder is another instance: it starts on its own instead of handing over.
XDG_RUNTIME_DIR=$run VELMIRAN_TEST_COMMANDS=1 HOME=$work/other timeout 5 "$velmiran" \
  >"$work/other.out" 2>&1
check "a launch with another data folder does not hand over (it runs until stopped)" \
  test "$?" = 124

finish_checks second_launch

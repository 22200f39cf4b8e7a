#!/usr/bin/env bash
# What a killed run left goes at the next start: the program's private temporary folder (an
# export's half-written temporary in it) and the half-written files of its data folders, while
# another account's folder of the old fixed name stops nothing. Usage: leftovers_test.sh <velmiran>
set -u
velmiran=$1
home=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
trap '[ -n "$pid" ] && { kill -9 "$pid"; wait "$pid"; } 2>/dev/null; rm -rf "$home"' EXIT

export TMPDIR=$home/tmp
mkdir -p "$TMPDIR"
own=velmiran-$(id -u)
# Taken first by someone else (or by an earlier version): not this run's folder.
mkdir -m 0777 "$TMPDIR/$own"
data=$home/data/app.velmiran
mkdir -p "$data/recordings/p1"
echo "half a take" >"$data/recordings/p1/.take-1.wav.0badc0de.tmp"
echo "a take" >"$data/recordings/p1/take-1.wav"

start_studio "$home" "$velmiran" --browser-bridge
check "the first run serves the page" test -n "$bridge"
first=$(find "$TMPDIR" -maxdepth 1 -name "$own-??????" -type d)
check "it made a private folder of its own ($first)" test -n "$first" -a "$(stat -c %a "$first")" = 700
check "the half-written take went" test ! -e "$data/recordings/p1/.take-1.wav.0badc0de.tmp"
check "the take stayed" test "$(cat "$data/recordings/p1/take-1.wav")" = "a take"
# An export's temporary, then a crash.
head -c 1048576 /dev/zero >"$first/velmiran-video-AbC123.mp4"
kill -9 "$pid"
wait "$pid" 2>/dev/null
pid=

start_studio "$home" "$velmiran" --browser-bridge
check "the second run serves the page" test -n "$bridge"
check "the killed run's folder and its temporary went" test -n "$first" -a ! -e "$first"
second=$(find "$TMPDIR" -maxdepth 1 -name "$own-??????" -type d)
check "the second run has a folder of its own ($second)" test -n "$second" -a "$second" != "$first"
check "the folder of the old fixed name is left alone" test -d "$TMPDIR/$own"

finish_checks "leftovers"

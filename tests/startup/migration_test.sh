#!/usr/bin/env bash
# The start-up data migration of the real program (browser bridge, no display), killed with
# SIGKILL in the middle of its pass and started again: nothing is lost, nothing is doubled, the
# recreated namesake goes to quarantine, stored paths follow the files. Usage:
# migration_test.sh <velmiran>
set -u
velmiran=$1
home=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
trap '[ -n "$pid" ] && { kill -9 "$pid"; wait "$pid"; } 2>/dev/null; rm -rf "$home"' EXIT

legacy=$home/data/fr.dravel.velmiran
data=$home/data/app.velmiran
mkdir -p "$legacy/stems/p1" "$data/media/stems/p1" "$home/config/fr.dravel.velmiran" \
  "$home/cache/fr.dravel.velmiran/waveforms"
# 160 takes of 2 MiB already copied once into the new layout: the pass compares each pair, which
# keeps it busy long enough to be killed in the middle.
head -c 2097152 /dev/urandom >"$home/block"
for i in $(seq 1 160); do
  { cat "$home/block"; echo "$i"; } >"$legacy/stems/p1/take$i.wav"
  cp "$legacy/stems/p1/take$i.wav" "$data/media/stems/p1/take$i.wav"
done
mkdir -p "$legacy/stems/p2"
for i in $(seq 1 40); do echo "p2 take $i" >"$legacy/stems/p2/t$i.wav"; done
echo legacy >"$legacy/stems/p1/differs.wav"
echo recreated >"$data/media/stems/p1/differs.wav"
printf '{"stems":["%s/stems/p2/t1.wav"]}' "$legacy" >"$legacy/film.zezera"
echo '{}' >"$legacy/preferences.json"
echo wave >"$home/cache/fr.dravel.velmiran/waveforms/p1.waveform"
# The projects index as a studio made it: from a start in a scratch home, with one row added.
seed=$home/seed
start_studio "$seed" env HOME="$seed" XDG_CONFIG_HOME="$seed/config" XDG_DATA_HOME="$seed/data" \
  XDG_CACHE_HOME="$seed/cache" "$velmiran" --browser-bridge
check "a scratch start makes the projects index" test -n "$bridge"
kill "$pid"
wait "$pid" 2>/dev/null
pid=
python3 - "$seed/config/app.velmiran/projects.db" "$legacy" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO projects (id, name, path) VALUES ('p2', 'Film', ?)", (sys.argv[2] + "/film.zezera",))
db.commit()
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
PY
cp "$seed/config/app.velmiran/projects.db" "$home/config/fr.dravel.velmiran/projects.db"
expected=$(cd "$legacy/stems" && find . -type f | sort | xargs md5sum)

# First start, killed as soon as the pass has begun.
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  "$velmiran" --browser-bridge >"$home/stdout" 2>"$home/stderr" &
pid=$!
for _ in $(seq 1 2000); do
  grep -q moving "$data/migration-state.json" 2>/dev/null && break
  sleep 0.005
done
kill -9 "$pid"
wait "$pid" 2>/dev/null
pid=
left=$(find "$legacy/stems/p1" -name 'take*.wav' 2>/dev/null | wc -l)
check "the first start was killed in the middle of its pass ($left of 160 takes not yet moved)" \
  test "$(cat "$data/migration-state.json")" = '{"version":1,"status":"moving"}' -a -d "$legacy"

start_studio "$home/again" env HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$velmiran" --browser-bridge
check "the second start serves the page" test -n "$bridge"
log=$data/logs/velmiran.log
check "the second start runs the whole migration again" \
  grep -q '\[velmiran_lib\] \[migration\] Migrated$' "$log"
check "no migration report" test "$(invoke get_migration_report '{}')" = null
check "the state says done" test "$(cat "$data/migration-state.json")" = '{"version":1,"status":"done"}'
check "the legacy folders are gone" test ! -e "$legacy" -a ! -e "$home/config/fr.dravel.velmiran" \
  -a ! -e "$home/cache/fr.dravel.velmiran"
moved=$(cd "$data/media/stems" && find . -type f | sort | xargs md5sum)
check "every take is in the new layout once, with its bytes" test "$moved" = "$expected"
check "the recreated namesake is in quarantine" \
  test "$(cat "$data/backups/migration-conflits/media/stems/p1/differs.wav")" = recreated
check "nothing else went to quarantine" \
  test "$(find "$data/backups/migration-conflits" -type f | wc -l)" = 1
check "the project document points at the moved stem" \
  grep -q "\"$data/media/stems/p2/t1.wav\"" "$data/projects/film.zezera"
rows=$(invoke 'plugin:sql|select' '{"db":"sqlite:projects.db","query":"SELECT path FROM projects WHERE id = '"'p2'"'","values":[]}')
check "the projects index follows the document ($rows)" \
  test "$rows" = "[{\"path\":\"$data/projects/film.zezera\"}]"
check "settings and caches have their new places" \
  test -f "$data/settings/preferences.json" -a -f "$home/cache/app.velmiran/waveforms/p1.waveform"

finish_checks migration

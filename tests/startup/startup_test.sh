#!/usr/bin/env bash
# The start-up of the real program (browser bridge, no display): command-line project files,
# log retention and capture, the migration line, the start-up sweeps of the proxy cache and of
# cloud media, the media server, projects.db and the secret store's salt.
# Usage: startup_test.sh <velmiran>
set -u
velmiran=$1
home=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
trap '[ -n "$pid" ] && { kill -9 "$pid"; wait "$pid"; } 2>/dev/null; rm -rf "$home"' EXIT


logs=$home/data/app.velmiran/logs
mkdir -p "$logs" "$home/files"
for i in 1 2 3 4 5 6 7; do
  echo old >"$logs/velmiran.old$i.log"
  touch -d "2020-01-0$i 12:00" "$logs/velmiran.old$i.log"
done
echo keep >"$logs/other.log"
echo keep >"$logs/velmiran.txt"
touch -d "2019-01-01" "$logs/other.log" "$logs/velmiran.txt"
touch "$home/files/first.zezera" "$home/files/notes.txt" "$home/files/second.ZEZERAPKG"
mkdir "$home/files/folder.zezera"
proxies=$home/cache/app.velmiran/proxy
mkdir -p "$proxies/interrupted-job" "$proxies/share-kept"
staging=$home/cache/app.velmiran/cloud-media
exports=$home/cache/app.velmiran/cloud-export
mkdir -p "$staging" "$exports"
echo torn >"$staging/0190aaaa-0000-7000-8000-000000000000.tar"
echo torn >"$exports/p1.mp4.part"
echo done >"$exports/p2.mp4"

start_studio "$home" "$velmiran" --browser-bridge "$home/files/first.zezera" "$home/files/notes.txt" \
  "$home/files/folder.zezera" "$home/files/missing.zezera" "$home/files/second.ZEZERAPKG" \
  "velmiran://join/ABC123"
check "the bridge starts" test -n "$bridge"
sleep 0.5
log=$logs/velmiran.log

check "the project files of the command line wait for the page, in order" \
  test "$(invoke consume_pending_open_files '{}')" = "[\"$home/files/first.zezera\",\"$home/files/second.ZEZERAPKG\"]"
check "they are taken once" test "$(invoke consume_pending_open_files '{}')" = "[]"

check "the three oldest logs are deleted" bash -c "! ls '$logs'/velmiran.old[123].log 2>/dev/null"
check "the four newest old logs stay" test "$(ls "$logs"/velmiran.old[4567].log | wc -l)" = 4
check "other files of the log folder are never touched" test -f "$logs/other.log" -a -f "$logs/velmiran.txt"

check "the migration line is logged" grep -q '\]\[INFO\]\[velmiran_lib\] \[migration\] NothingToDo$' "$log"
check "no migration report after a migration with nothing to do" test "$(invoke get_migration_report '{}')" = null
check "the start link is logged, its join code masked (the rule masks to the end of the link)" \
  grep -q '\[deep-link\] démarrage : 1 URL(s) \[velmiran://join/\*\*\*$' "$log"

check "the proxy cache sweeps the folders of interrupted jobs and keeps share proxies" \
  test ! -e "$proxies/interrupted-job" -a -d "$proxies/share-kept"
check "the sweep is logged" grep -q '\[proxy\] swept 1 orphan partial(s)$' "$log"
check "cloud media archives and partial downloads left by a crash are removed, finished ones kept" \
  test ! -e "$staging/0190aaaa-0000-7000-8000-000000000000.tar" -a ! -e "$exports/p1.mp4.part" -a -f "$exports/p2.mp4"
check "the cache size limit starts at 20 GiB" test "$(invoke proxy_get_cache_size_limit '{}')" = 21474836480

url=$(invoke get_media_server_url '{}' | tr -d '"')
check "the media server address is http://127.0.0.1:<port>/<uuid v4> ($url)" \
  bash -c "[[ '$url' =~ ^http://127\.0\.0\.1:[0-9]+/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]]"
served="$home/config/app.velmiran/projects.db"
check "the media server serves a file under its token" \
  test "$(curl -s -o /dev/null -w '%{http_code}' "$url$served")" = 200
check "the media server refuses another token" \
  test "$(curl -s -o /dev/null -w '%{http_code}' "${url%/*}/00000000-0000-4000-8000-000000000000$served")" = 404
check "the media server refuses another host name" \
  test "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: example.com' "$url/x")" = 403

migrations=$(invoke 'plugin:sql|select' '{"db":"sqlite:projects.db","query":"SELECT COUNT(*) AS n FROM schema_migrations WHERE success = 1","values":[]}')
check "projects.db is in the config folder with its eight migrations ($migrations)" \
  test -f "$home/config/app.velmiran/projects.db" -a "$migrations" = '[{"n":8}]'
check "the secret store's salt is made in the local data folder" test -s "$home/data/app.velmiran/vault.salt"
check "the vault password is built from this machine's identifier" \
  bash -c "invoke() { curl -s -X POST -H 'Content-Type: application/json' -d '{}' '${bridge}ipc/get_vault_password'; }; [[ \$(invoke) == *\"$(head -1 /etc/machine-id 2>/dev/null || echo fr.dravel.velmiran)\"* ]]"

check "nothing is left on standard error before the capture" bash -c "! grep -q . '$home/stderr'"

finish_checks startup

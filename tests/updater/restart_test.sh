#!/usr/bin/env bash
# The real program, installed in a folder of its own and marked as a tarball install, updates
# itself from the TLS stand-in: a package signed by another key is refused and nothing is
# installed; a signed one is downloaded with its progress events, switched in, and the program
# restarts into it; the previous version comes back with --rollback-update; a forced install of
# the stable channel goes down to an older release.
# Usage: restart_test.sh <program built with the test hooks>
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/script_checks.sh"
work=$(mktemp -d)
host_pid=
events_pid=
trap 'kill $pid $host_pid $events_pid 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/host"
python3 "$here/../../testing/update_host/update_host.py" --dir "$work/host" --lifetime 110 \
  >"$work/host.out" &
host_pid=$!
origin=
for _ in $(seq 1 100); do
  origin=$(head -1 "$work/host.out" 2>/dev/null)
  [ -n "$origin" ] && break
  sleep 0.1
done

minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -G -W -f -p "$work/other.pub" -s "$work/other.sec" >/dev/null

install=$work/opt/velmiran
mkdir -p "$install/bin" "$install/share/velmiran"
cp "$program" "$install/bin/velmiran"
echo tarball >"$install/share/velmiran/bundle"

# release <version> <secret key>: a package whose program writes its version and arguments to
# $work/restarted, and its signature (base64 of the .minisig file).
release() {
  local tree=$work/release-$1
  mkdir -p "$tree/bin" "$tree/share/velmiran"
  printf '#!/bin/sh\necho "%s $*" >"%s/restarted"\n' "$1" "$work" >"$tree/bin/velmiran"
  chmod 755 "$tree/bin/velmiran"
  echo tarball >"$tree/share/velmiran/bundle"
  tar -czf "$work/host/velmiran-$1.tar.gz" -C "$tree" .
  minisign -S -s "$2" -m "$work/host/velmiran-$1.tar.gz" -x "$work/signature" \
    -t "$(printf 'timestamp:1\tfile:velmiran-%s.tar.gz\tversion:%s' "$1" "$1")" >/dev/null
  base64 -w0 "$work/signature"
}

# publish <version> <signature>: the stable feed offers that release.
publish() {
  cat >"$work/host/latest.json" <<JSON
{"version": "v$1", "notes": "Notes", "pub_date": "2026-12-01T10:00:00Z",
 "platforms": {"linux-x86_64-tarball": {"url": "$origin/velmiran-$1.tar.gz", "signature": "$2"},
               "linux-x86_64": {"url": "$origin/missing.tar.gz", "signature": "$2"}}}
JSON
  cat >"$work/host/routes.json" <<JSON
{"/latest.json": {"file": "latest.json"},
 "/velmiran-$1.tar.gz": {"file": "velmiran-$1.tar.gz", "chunk": 16384}}
JSON
}

studio() {
  rm -f "$work/restarted"
  VELMIRAN_TEST_COMMANDS=1 VELMIRAN_DOWNLOAD_ORIGIN=$origin \
    VELMIRAN_TEST_DOWNLOAD_CA=$work/host/tls/ca.pem \
    VELMIRAN_TEST_UPDATER_PUBKEY=$(base64 -w0 "$work/key.pub") \
    start_studio "$work/home" "$install/bin/velmiran" --browser-bridge
  curl -sN "${bridge}events" >"$work/events" &
  events_pid=$!
  sleep 0.3
}

wait_for_restart() {
  for _ in $(seq 1 200); do
    [ -s "$work/restarted" ] && return 0
    sleep 0.1
  done
  return 1
}

check "the stand-in host serves over TLS" test -n "$origin"

publish 1.14.0 "$(release 1.14.0 "$work/other.sec")"
studio
check "a check without a channel reports the newer version" \
  test "$(invoke check_for_update_only '{"channel": null}')" = '"1.14.0"'
check "the beta channel asks the beta feed" \
  grep -q "Le serveur des mises à jour n'a donné aucune description de version valable" <<<"$(invoke check_for_update_only '{"channel": "beta"}')"
check "a refused feed is logged by the updater" grep -q \
  'update endpoint did not respond with a successful status code' \
  "$work/home/data/app.velmiran/logs/velmiran.log"
answer=$(invoke check_and_install_update '{}')
check "a package signed by another key is refused" \
  grep -q 'La mise à jour est signée avec une autre clé' <<<"$answer"
check "nothing was installed" test ! -e "$install.previous"
check "the running program is still the installed one" cmp -s "$install/bin/velmiran" "$program"
kill $pid $events_pid 2>/dev/null
wait $pid 2>/dev/null

publish 1.14.0 "$(release 1.14.0 "$work/key.sec")"
studio
invoke check_and_install_update '{}' >/dev/null &
check "the program restarts into the new version" wait_for_restart
check "with its arguments" grep -q '^1.14.0 --browser-bridge$' "$work/restarted"
check "the previous version is kept beside it" cmp -s "$install.previous/bin/velmiran" "$program"
names=$(sed -n 's/^data: {"event":"\([A-Za-z]*\)".*/\1/p; s/^event: update-available$/available/p' \
  "$work/events" | uniq | tr '\n' ' ')
check "events: announced, started, progress, finished ($names)" \
  test "$names" = "available Started Progress Finished "
log=$work/home/data/app.velmiran/logs/velmiran.log
check "the diagnostic lines reach the log" \
  grep -q 'Mise à jour disponible : v1.13.1 -> v1.14.0' "$log"
check "the restart is logged" grep -q 'Redémarrage...' "$log"
kill $events_pid 2>/dev/null

"$install.previous/bin/velmiran" --rollback-update >/dev/null
check "--rollback-update puts the previous version back" cmp -s "$install/bin/velmiran" "$program"
check "and keeps the update for another rollback" grep -q 1.14.0 "$install.previous/bin/velmiran"

publish 1.12.0 "$(release 1.12.0 "$work/key.sec")"
studio
invoke force_install_channel '{"channel": "stable"}' >/dev/null &
check "a forced install of the stable channel goes down to 1.12.0" wait_for_restart
check "restarted as 1.12.0" grep -q '^1.12.0 ' "$work/restarted"

finish_checks "update restart"

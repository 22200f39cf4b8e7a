#!/usr/bin/env bash
# The program starts when its log folder cannot be made (a file has its name): without its log
# file, saying why once on standard error and to the user.
# Usage: no_log_folder_test.sh <velmiran>
set -u
velmiran=$1
home=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
trap '[ -n "$pid" ] && { kill -9 "$pid"; wait "$pid"; } 2>/dev/null; rm -rf "$home"' EXIT

logs=$home/data/app.velmiran/logs
mkdir -p "$(dirname "$logs")"
echo "not a folder" >"$logs"
said="Le journal ne peut pas être écrit dans « $logs » : Un élément du chemin n'est pas un dossier. Velmiran fonctionne sans journal jusqu'au prochain démarrage."

start_studio "$home" "$velmiran" --browser-bridge
check "the bridge starts" test -n "$bridge"
check "the program still runs" kill -0 "$pid"
check "a command of the product answers" test "$(invoke consume_splash_payload '{}')" = 'null'
check "standard error says why, once" test "$(grep -cF "velmiran: $said" "$home/stderr")" = 1
notices=$(invoke take_startup_notices '{}')
check "the page is told ($notices)" test "$notices" = "[\"$said\"]"
check "the file in the folder's place is untouched" test "$(cat "$logs")" = "not a folder"

finish_checks "no log folder"

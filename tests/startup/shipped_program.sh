#!/usr/bin/env bash
# The program as `make run` builds it and `cmake --install` installs it carries no test-only
# command or hook: none of their names is in it, and asked for them it has none.
# Usage: shipped_program.sh <program built without the test hooks>
set -u
program=$1
work=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

for name in test_echo test_eval_in_window test_list_commands VELMIRAN_TEST_COMMANDS \
  VELMIRAN_TEST_BRIDGE VELMIRAN_CONTEXT_FILE VELMIRAN_DOWNLOAD_ORIGIN VELMIRAN_TEST_DOWNLOAD_CA \
  VELMIRAN_TEST_UPDATER_PUBKEY VELMIRAN_CLOUD_ORIGIN; do
  check "the program does not contain $name" bash -c "! grep -q -a '$name' '$program'"
done

VELMIRAN_TEST_COMMANDS=1 VELMIRAN_CLOUD_ORIGIN=http://127.0.0.1:4100 \
  start_studio "$work/home" "$program" --browser-bridge
check "the bridge starts" test -n "$bridge"
check "a test-only command is unknown" \
  test "$(invoke test_noop '{}')" = '"Command test_noop not found"'
check "a command of the product answers" test "$(invoke consume_splash_payload '{}')" = 'null'
cloud=$(invoke get_cloud_base_url '{}')
check "the cloud is the build's, whatever the environment says ($cloud)" \
  test "${cloud:0:9}" = '"https://'

finish_checks "shipped program"

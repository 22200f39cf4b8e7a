#!/usr/bin/env bash
# Runs a command beside a private Xvfb whose display number the server takes itself and reports
# once it accepts connections (-displayfd), so that runs started at the same moment never contend
# for one number (`xvfb-run -a` guesses a free one from the lock files and tries again when
# another server took it first). Clients are let in by a cookie of their own, as under xvfb-run.
# Usage: scripts/with-xvfb.sh [-s <width>x<height>x<depth>] <command...> (default 1920x1080x24)
set -u
screen=1920x1080x24
if [ "${1:-}" = "-s" ]; then
  screen=$2
  shift 2
fi
folder=$(mktemp -d)
server_pid=
stop_server() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$folder"
}
trap stop_server EXIT

# The server reads every cookie of its file, whatever display the entry names.
cookie=$(mcookie)
touch "$folder/server" "$folder/client"
xauth -q -f "$folder/server" add :0 . "$cookie"
mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$folder/server" \
  3>"$folder/display" 2>"$folder/xvfb.log" &
server_pid=$!
read -r display <"$folder/display"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$folder/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display" XAUTHORITY="$folder/client"
xauth -q add "$DISPLAY" . "$cookie"
"$@"

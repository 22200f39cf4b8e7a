# Shared by the shell-script tests: numbered checks, the studio started in a folder of its own,
# and commands through its browser bridge. Source it; it sets `passed`, `failed`, `pid`, `bridge`.
passed=0
failed=0
pid=
bridge=

check() {  # check <name> <condition...>
  local name=$1
  shift
  if "$@"; then
    echo "ok - $name"
    passed=$((passed + 1))
  else
    echo "not ok - $name"
    failed=$((failed + 1))
  fi
}

# start_studio <home> <program> [arguments...]: the studio with its folders in <home>, its
# output in <home>/stdout and <home>/stderr; sets pid and, once printed, bridge. A new <home> is
# past its first start: no onboarding, no release notes over the window.
start_studio() {
  local home=$1
  shift
  local settings=$home/data/app.velmiran/settings
  if [ ! -e "$settings/preferences.json" ]; then
    mkdir -p "$settings"
    printf '{"keyboardShortcuts": {}, "onboardingCompletedVersion": 1}\n' >"$settings/preferences.json"
  fi
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    "$@" >"$home/stdout" 2>"$home/stderr" &
  pid=$!
  bridge=
  for _ in $(seq 1 100); do
    bridge=$(sed -n 's/^bridge: //p' "$home/stdout" 2>/dev/null | head -1)
    [ -n "$bridge" ] && break
    sleep 0.1
  done
}

invoke() {  # invoke <command> <json>
  curl -s -X POST -H 'Content-Type: application/json' -d "$2" "${bridge}ipc/$1"
}

finish_checks() {  # finish_checks <suite>: the closing line, and the exit status
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

#!/usr/bin/env bash
# Runs every test suite after a build: native (CTest, including the real windows under Xvfb),
# the interface's unit tests and type check, the end-to-end tests in Chromium and in the studio's
# window, and the format checks. Usage: scripts/run-tests.sh <build dir>
set -u
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
passed=0
failed=0
failures=()
# The download host (FFmpeg builds, update feeds) is a closed loopback port while tests run, so
# the splash's update check never leaves the machine; tests that need the host start a stand-in.
export VELMIRAN_DOWNLOAD_ORIGIN=https://127.0.0.1:9

suite() {  # suite <name> <command...>
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

suite "native" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
suite "ui unit" bash -c 'cd ui && npm test --silent'
suite "ui types" bash -c 'cd ui && npm run --silent check'
e2e_log="$build_dir/e2e.tap"
suite "end to end" bash -c "cd ui && VELMIRAN_BIN='$build_dir/velmiran' npm run --silent e2e | tee '$e2e_log'; exit \${PIPESTATUS[0]}"
# The studio's own window (WebKitGTK through WebKitWebDriver): each file starts its own X server,
# sound server and HOME, so the suite may run beside the others.
window_log="$build_dir/e2e-window.tap"
suite "window" bash -c "cd ui && VELMIRAN_BIN='$build_dir/velmiran' npm run --silent e2e:window | tee '$window_log'; exit \${PIPESTATUS[0]}"
suite "format" bash -c 'clang-format --dry-run -Werror $(git ls-files "*.cpp" "*.hpp" "*.c") && cd ui && npx prettier --check . >/dev/null'

if [[ " ${failures[*]} " == *" end to end "* ]]; then
  echo "=== end-to-end failures"
  node scripts/e2e-failures.mjs "$e2e_log"
fi
if [[ " ${failures[*]} " == *" window "* ]]; then
  echo "=== window failures"
  node scripts/e2e-failures.mjs "$window_log"
fi
[ "$failed" -eq 0 ] || echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

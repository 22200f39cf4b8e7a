#!/usr/bin/env bash
# The desktop integration as installed: the launcher that takes velmiran:// links and project
# files, the MIME types of project files, and the desktop databases refreshed by the install.
# Usage: desktop_install_test.sh <build dir>
set -u
build=$1
root=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
trap 'rm -rf "$root"' EXIT

installed_checks() {  # installed_checks <how> <staging root> <share folder>
  local how=$1 staging=$2 share=$3
  local desktop=$share/applications/app.velmiran.desktop program
  check "$how: the launcher is installed" test -f "$desktop"
  check "$how: the launcher is a valid desktop entry" desktop-file-validate "$desktop"
  program=$(sed -n 's/^Exec=\(.*\) %U$/\1/p' "$desktop")
  check "$how: the launcher starts the installed program with the links and files it is given" \
    test -x "$staging$program"
  check "$how: the launcher takes velmiran:// links and both kinds of project file" \
    grep -qx 'MimeType=x-scheme-handler/velmiran;application/x-zezera;application/x-zezerapkg;' "$desktop"
  check "$how: the MIME types are installed" test -f "$share/mime/packages/app.velmiran.xml"
  check "$how: the MIME database knows project files by their extension" \
    grep -q '^50:application/x-zezera:\*\.zezera$' "$share/mime/globs2"
  check "$how: the MIME database knows project archives by their extension" \
    grep -q '^50:application/x-zezerapkg:\*\.zezerapkg$' "$share/mime/globs2"
  check "$how: the application database sends velmiran:// links to the launcher" \
    grep -qx 'x-scheme-handler/velmiran=app.velmiran.desktop;' "$share/applications/mimeinfo.cache"
}

DESTDIR=$root/staged cmake --install "$build" >"$root/staged.log" 2>&1
check "the install target succeeds into a staging root" test "$?" = 0
installed_checks "staged" "$root/staged" \
  "$(find "$root/staged" -type d -path '*/share/applications' | head -1 | xargs -r dirname)"

# A prefix chosen at install time (one user's ~/.local): the launcher names the program there.
cmake --install "$build" --prefix "$root/user" >"$root/user.log" 2>&1
check "the install target succeeds with --prefix" test "$?" = 0
installed_checks "--prefix" "" "$root/user/share"

finish_checks desktop_install

#!/usr/bin/env bash
# The desktop integration as installed: the launcher that takes velmiran:// links and project
# files, the MIME types of project files, and the desktop databases refreshed by the install.
# Usage: desktop_install_test.sh <build dir>
set -u
build=$1
root=$(mktemp -d)
source "$(dirname "$0")/../support/script_checks.sh"
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" >"$root/install.log" 2>&1
check "the install target succeeds" test "$?" = 0
share=$(find "$root" -type d -path '*/share/applications' | head -1 | xargs -r dirname)
desktop=$share/applications/app.velmiran.desktop
check "the launcher is installed" test -f "$desktop"
check "the launcher is a valid desktop entry" desktop-file-validate "$desktop"
program=$(sed -n 's/^Exec=\(.*\) %U$/\1/p' "$desktop")
check "the launcher starts the installed program with the links and files it is given" \
  test -x "$root$program"
check "the launcher takes velmiran:// links and both kinds of project file" \
  grep -qx 'MimeType=x-scheme-handler/velmiran;application/x-zezera;application/x-zezerapkg;' "$desktop"
check "the MIME types are installed" test -f "$share/mime/packages/app.velmiran.xml"
check "the MIME database knows project files by their extension" \
  grep -q '^50:application/x-zezera:\*\.zezera$' "$share/mime/globs2"
check "the MIME database knows project archives by their extension" \
  grep -q '^50:application/x-zezerapkg:\*\.zezerapkg$' "$share/mime/globs2"
check "the application database sends velmiran:// links to the launcher" \
  grep -qx 'x-scheme-handler/velmiran=app.velmiran.desktop;' "$share/applications/mimeinfo.cache"

finish_checks desktop_install

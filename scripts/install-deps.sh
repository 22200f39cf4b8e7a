#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Velmiran needs.
# Idempotent: packages already present are skipped, and npm runs only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-gl
  nlohmann-json3-dev libcpp-httplib-dev libasio-dev libbrotli-dev
  libre2-dev libsqlite3-dev libsodium-dev libcurl4-openssl-dev libnotify-dev libarchive-dev zlib1g-dev
  libfontconfig-dev libpng-dev desktop-file-utils shared-mime-info
  ffmpeg python3 minisign openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
  xvfb xauth xdotool x11-utils libx11-dev imagemagick chromium curl webkit2gtk-driver
  fonts-dejavu-core fonts-liberation fonts-noto-color-emoji dbus
  libasound2-dev libpulse-dev pulseaudio pulseaudio-utils libasound2-plugins
  poppler-utils abiword enscript ghostscript qpdf
)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Node.js and npm may come from outside Debian's packages: any that works will do.
have_node=false
command -v node >/dev/null && command -v npm >/dev/null && have_node=true
packages=()
for pkg in "${debian_packages[@]}"; do
  if $have_node && { [ "$pkg" = nodejs ] || [ "$pkg" = npm ]; }; then continue; fi
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || packages+=("$pkg")
done
if [ "${#packages[@]}" -gt 0 ]; then
  echo "install-deps: installing ${packages[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}"
fi

stamp=ui/node_modules/.velmiran-lock
if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
  echo "install-deps: npm ci"
  (cd ui && npm ci --no-audit --no-fund)
  cp ui/package-lock.json "$stamp"
fi

#!/usr/bin/env bash
# Installs the load generator and the reference server of the media server benchmark (wrk and
# nginx, Debian packages). Benchmarks only: CI never runs it. Idempotent.
set -euo pipefail
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
sudo_if_needed apt-get install -y --no-install-recommends "${missing[@]}"
# The package starts a system-wide nginx on port 80; the benchmark runs its own.
sudo_if_needed systemctl disable --now nginx 2>/dev/null || true

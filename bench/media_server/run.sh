#!/usr/bin/env bash
# Throughput of the loopback media server against nginx serving the same 100 MB file on
# 127.0.0.1: wrk, 4 threads, 16 connections, 10 s of random 1 MiB ranges each. Prints both
# figures and their ratio (goal: at least 0.5). Usage: run.sh <velmiran binary>
set -euo pipefail
bin=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/../../tests/support/script_checks.sh"
"$here/install-tools.sh"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/velmiran-bench-media-XXXXXX)
nginx_pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

size=$((100 * 1024 * 1024))
mkdir -p "$work/www" "$work/home"
chmod 0755 "$work"  # nginx's workers run as another user when started by root
head -c "$size" /dev/urandom >"$work/www/media.bin"

# The program, on a home of its own, through its browser bridge for the server's address.
start_studio "$work/home" "$bin" --browser-bridge
base=$(invoke get_media_server_url '{}' | tr -d '"')
media_host=${base#http://}
media_host=${media_host%%/*}

# nginx as Debian configures it for static files (sendfile on), on a free loopback port.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/media.bin" -r 0-0 && break; sleep 0.1; done

measure() {  # path host -> bytes per second (checks that every answer was a 2xx)
  local line
  line=$(BENCH_PATH="$1" BENCH_HOST="$2" BENCH_SIZE="$size" \
    wrk -t4 -c16 -d10s -s "$here/ranges.lua" "http://$2" | grep '^RESULT')
  echo "  $2: $line" >&2
  [[ $line == *"non2xx=0 "* ]] || { echo "non-2xx answers: $line" >&2; exit 1; }
  sed 's/.*bytes_per_sec=\([0-9]*\).*/\1/' <<<"$line"
}

echo "media server vs nginx, random 1 MiB ranges of a 100 MB file (wrk -t4 -c16 -d10s):"
ours=$(measure "/${base##*/}$work/www/media.bin" "$media_host")
theirs=$(measure "/media.bin" "127.0.0.1:$nginx_port")
python3 - "$ours" "$theirs" <<'PY'
import sys
ours, theirs = (int(v) for v in sys.argv[1:])
print(f"media server {ours / 1e9:.2f} GB/s, nginx {theirs / 1e9:.2f} GB/s, ratio {ours / theirs:.2f} (goal >= 0.5)")
PY

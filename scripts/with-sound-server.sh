#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server with two null sinks, "nullA" at 48,000 Hz
# (the default) and "nullB" at 44,100 Hz. ALSA's "default" device plays into the server through
# ALSA's pulse plugin. Fails when the server does not start: the tests behind it never pass
# without a real server. The socket lies in a private folder (0700), so any client of this user
# may connect whatever its HOME (no cookie needed). Audio travels over the socket, not shared
# memory: PulseAudio 16 aborts now and then when a sink's monitor is recorded while clients play
# through shared memory.
# Usage: scripts/with-sound-server.sh <command...>
set -u
folder=$(mktemp -d)
export XDG_RUNTIME_DIR="$folder/runtime" HOME="$folder/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

stop_server() {
  local pid_file="$XDG_RUNTIME_DIR/pulse/pid"
  [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null
  sleep 0.2
  rm -rf "$folder"
}
trap stop_server EXIT

if ! pulseaudio -n --daemonize=yes --system=false --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=yes --log-target="file:$folder/pulseaudio.log" --disable-shm=yes \
  -L "module-native-protocol-unix auth-anonymous=1" \
  -L "module-null-sink sink_name=nullA rate=48000 format=float32le" \
  -L "module-null-sink sink_name=nullB rate=44100 format=float32le"; then
  echo "with-sound-server: PulseAudio did not start" >&2
  cat "$folder/pulseaudio.log" >&2 2>/dev/null
  exit 1
fi
for _ in $(seq 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "with-sound-server: PulseAudio does not answer" >&2
  exit 1
fi
pactl set-default-sink nullA
"$@"

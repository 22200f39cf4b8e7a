#!/usr/bin/env bash
# Runs the benchmarks of bench/ against a build. Usage: scripts/run-bench.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
cmake --build "$build_dir" --target bare_window audio_render_bench audio_output_bench waveform_peaks audio_bridge_bench video_export_bench dub_exports_bench json_parse_bench update_download_bench local_sep_download_bench >/dev/null
scripts/with-xvfb.sh -s 1920x1080x24 node bench/invoke.mjs "$build_dir/velmiran"
scripts/with-xvfb.sh -s 1920x1080x24 node bench/startup.mjs "$build_dir/velmiran" "$build_dir/bench/bare_window"
node bench/probe.mjs "$build_dir/velmiran"
bench/media_server/run.sh "$build_dir/velmiran"
node bench/proxy.mjs "$build_dir/velmiran"
"$build_dir/bench/audio_render_bench" --benchmark_min_time=1
"$build_dir/bench/audio_output_bench"
(cd ui && npx vitest run ../bench/band --reporter=dot)
node bench/band/paint.mjs
node bench/editor/drag.mjs "$build_dir/velmiran"
node bench/editor/window-drag.mjs "$build_dir/velmiran"
(cd ui && npx vitest run --config vitest.timing.config.ts)
node bench/detx/import.mjs
node bench/corrections/spellcheck.mjs
node bench/texts/sheet-import.mjs
node bench/texts/hostile-imports.mjs
node bench/waveform.mjs "$build_dir/velmiran"
"$build_dir/bench/waveform_peaks"
# Its players also start on the system's default output, through a private PulseAudio server.
scripts/with-sound-server.sh "$build_dir/bench/audio_bridge_bench"
"$build_dir/bench/video_export_bench" tiles
"$build_dir/bench/video_export_bench" render 10
"$build_dir/bench/video_export_bench" chunks 60
node bench/archive.mjs "$build_dir/velmiran"
node bench/cloud_media.mjs "$build_dir/velmiran"
node bench/cloud/save.mjs
(cd ui && npx vitest run ../bench/collab --reporter=dot)
node bench/separation.mjs "$build_dir/velmiran"
node bench/playback/picture-sound.mjs "$build_dir/velmiran"
node bench/playback/window-picture-sound.mjs "$build_dir/velmiran"
node bench/playback/seek-onset.mjs "$build_dir/velmiran"
node bench/dubbing.mjs "$build_dir/velmiran"
node bench/export/prerender.mjs "$build_dir/velmiran"
scripts/with-xvfb.sh -s 1920x1080x24 node bench/export/band-upload.mjs "$build_dir/velmiran"
"$build_dir/bench/dub_exports_bench"
"$build_dir/bench/json_parse_bench"
"$build_dir/bench/update_download_bench"
"$build_dir/bench/local_sep_download_bench"

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "proxy/records.hpp"
#include "proxy/states.hpp"
#include "shell/json.hpp"

// Waveform peak extraction: FFmpeg decodes a source's audio to 8000 Hz mono s16le on a pipe; the
// stream is cut into tiles of a fixed duration, each reduced to a row of peaks and handed on the
// moment it is complete ("waveform:tile"), then the end ("waveform:complete") or a failure
// ("waveform:error").
namespace velmiran {

inline constexpr double waveform_sample_rate = 8000.0;
// Beyond these a tile buffer or peak row would be absurdly large: refused at the start.
inline constexpr double waveform_max_tile_sec = 3600.0;
// A tile shorter than this would make a job of millions of tiles for a few minutes of sound.
inline constexpr double waveform_min_tile_sec = 0.1;
inline constexpr std::uint32_t waveform_max_peaks_per_sec = 8000;

// How one extraction reports. `tile` runs on the child's output thread, in tile order; exactly
// one of `error` and `end` runs, last, on the job's finishing thread.
struct WaveformHandlers {
  std::function<void(std::uint32_t tile_index, std::string peaks_b64)> tile;
  std::function<void(std::string message)> error;
  std::function<void()> end;
};

// Peaks of one tile: buckets of 8000 / max(pps, 1) samples (bounds rounded half away from zero),
// each 0.3 × rms + 0.7 × max |sample|, in f32; an empty bucket is 0. At least one peak.
std::vector<float> compute_tile_peaks(std::span<const float> samples, std::uint32_t peaks_per_sec);
// Little-endian f32 bytes of the peaks, as standard base64.
std::string encode_peaks_b64(std::span<const float> peaks);
// Samples in one tile: trunc(seconds × 8000), saturated (negative or NaN gives 0).
std::uint64_t tile_sample_count(double tile_duration_sec);

// The FFmpeg arguments after the program: the source's audio (or the source minus the
// secondary source) as 8000 Hz mono s16le on standard output.
std::vector<std::string> waveform_ffmpeg_arguments(const std::string& source,
                                                   const std::optional<std::string>& secondary);

// A started FFmpeg with its tile cutter; `finish` is the body of the job's finishing thread
// (waits for FFmpeg, sends the last tile and the end or the failure). Register `job` where the
// handlers look for it before starting `finish`.
struct WaveformRun {
  WaveformJob job;
  std::function<void()> finish;
};

// What a failed FFmpeg exit means: a failed job, or the end of the stream (the cloud waveform
// takes whatever PCM came, an undecodable source giving no tile).
enum class WaveformExitRule { failure_is_error, ignored };

// Starts FFmpeg ("ffmpeg spawn: <reason>" when it cannot be started).
Result<WaveformRun> spawn_waveform_extraction(
    const std::filesystem::path& ffmpeg, const StartWaveformArgs& args, WaveformHandlers handlers,
    WaveformExitRule exit_rule = WaveformExitRule::failure_is_error);

// The command's handlers: events for `job_id`; the error and end handlers first take the job
// out of `table` (and end its FFmpeg after unlocking). Nothing is sent once the table is closed.
WaveformHandlers waveform_event_handlers(EventSink emit, std::string job_id,
                                         std::shared_ptr<WaveformJobTable> table);

// The commands. The start answers the job id "wf-<number>-<unix seconds>".
Result<std::string> proxy_start_waveform_extraction(WaveformState& state, FfmpegState& ffmpeg,
                                                    const StartWaveformArgs& args, EventSink emit);
Result<Nothing> proxy_cancel_waveform_extraction(WaveformState& state, const std::string& job_id);

}  // namespace velmiran

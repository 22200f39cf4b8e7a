#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/app.hpp"

namespace velmiran {

// A take is captured by the page as mono 32-bit float samples and streamed here in chunks, so
// the page never holds the whole recording. The capture lives in the project's recordings folder
// as ".captures/<capture id>.f32" (raw little-endian floats) until the page cuts its takes out of
// it with `write_take_wav` and discards it.

// One chunk as the page sends it, whole as the raw body: a little-endian u32 N, N bytes of JSON
// {projectId, captureId, at} (`at`: index of the chunk's first sample in the capture), then the
// samples. Chunks are written at their index, so a chunk sent again after a failure is written
// once. Answers the number of samples the capture then holds.
Result<std::uint64_t> append_take_capture(const shell::App& app,
                                          std::span<const std::uint8_t> body);

// Half-open ranges of capture samples, kept in this order (what stalls of the picture and the
// cuts between phrases leave of the recording).
using SampleRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct TakeWavRequest {
  std::string project_id;
  std::string capture_id;
  std::string take_id;
  std::uint32_t sample_rate = 48000;
  SampleRanges keep;
};

// Writes "<take id>.wav" (IEEE float, mono, with a "fact" chunk) into the project's recordings
// folder from the kept ranges of the capture, through a temporary file renamed into place.
// Answers the file's path.
Result<std::string> write_take_wav(const shell::App& app, const TakeWavRequest& request);

// Removes a capture once its takes are written or abandoned; nothing to do when it is gone.
Result<Nothing> discard_take_capture(const shell::App& app, const std::string& project_id,
                                     const std::string& capture_id);

// The 56-byte header of a take file holding `samples` samples.
std::string take_wav_header(std::uint64_t samples, std::uint32_t sample_rate);

}  // namespace velmiran

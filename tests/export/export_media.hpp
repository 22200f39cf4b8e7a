#pragma once

// Test media for the exports, made by the system's FFmpeg, and readers of what the exports write.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg/setup.hpp"
#include "platform/child_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace export_testing {

namespace fs = std::filesystem;
using testing_support::system_ffmpeg;
using testing_support::system_ffprobe;

// Runs the system's FFmpeg (after "-v error -y") and fails the test when it fails.
inline void ffmpeg_make(std::vector<std::string> args) {
  args.insert(args.begin(), {system_ffmpeg.string(), "-v", "error", "-y"});
  std::string spawn_error;
  const auto run = velmiran::platform::run_to_end(args, std::chrono::seconds(60), spawn_error);
  ASSERT_EQ(run.exit.code, 0) << spawn_error << run.stderr_text;
}

// A sine of `seconds` at `hz` and amplitude `amplitude`, 48 kHz, `channels` channels, as WAV.
inline fs::path sine_wav(const fs::path& folder, const std::string& name, double seconds,
                         int channels = 1, double amplitude = 0.5, int hz = 440) {
  const auto path = folder / name;
  const auto wave = std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(hz) + "*t)";
  std::string expressions = wave;
  for (int channel = 1; channel < channels; ++channel) expressions += "|" + wave;
  ffmpeg_make({"-f", "lavfi", "-i",
               "aevalsrc=" + expressions + ":s=48000:d=" + std::to_string(seconds), "-c:a",
               "pcm_f32le", path.string()});
  return path;
}

// The decoded audio of a file as interleaved stereo f32 at 48 kHz.
inline std::vector<float> decode_stereo(const fs::path& file) {
  std::string spawn_error;
  const auto run = velmiran::platform::run_to_end(
      {system_ffmpeg.string(), "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "2",
       "-ar", "48000", "-f", "f32le", "pipe:1"},
      std::chrono::seconds(60), spawn_error);
  EXPECT_EQ(run.exit.code, 0) << run.stderr_text;
  std::vector<float> samples(run.stdout_text.size() / 4);
  std::memcpy(samples.data(), run.stdout_text.data(), samples.size() * 4);
  return samples;
}

// Root mean square of one channel (0 left, 1 right) over frames [from, to).
inline double channel_rms(const std::vector<float>& stereo, int channel, std::size_t from,
                          std::size_t to) {
  to = std::min(to, stereo.size() / 2);
  if (from >= to) return 0;
  double sum = 0;
  for (std::size_t frame = from; frame < to; ++frame) {
    const double x = stereo[2 * frame + channel];
    sum += x * x;
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The RIFF chunks of a WAV file by id, each its payload.
inline std::map<std::string, std::string> riff_chunks(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> chunks;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return chunks;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    chunks[bytes.substr(at, 4)] = bytes.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  return chunks;
}

template <class T>
T read_le(const std::string& bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// A private temporary folder for the exports' temporary files, and a state holding Debian's
// FFmpeg.
class ExportTest : public ::testing::Test {
 protected:
  ExportTest() {
    setenv("TMPDIR", system_temp_.path().c_str(), 1);
    velmiran::ffmpeg_state_set(
        ffmpeg_, {system_ffmpeg, system_ffprobe, "5.1.9", true, velmiran::FfmpegSource::system});
  }
  ~ExportTest() override { unsetenv("TMPDIR"); }

  // Files left in the private temporary folder of this test, its lock file aside.
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& folder : fs::directory_iterator(system_temp_.path(), ignored)) {
      for (const auto& entry : fs::recursive_directory_iterator(folder.path(), ignored)) {
        const auto name = entry.path().filename().string();
        if (name != ".owner") names.push_back(name);  // the private folder's own lock
      }
    }
    return names;
  }

  testing_support::TempDir work_;
  testing_support::TempDir system_temp_;
  velmiran::FfmpegState ffmpeg_;
};

}  // namespace export_testing

#pragma once

// What the cloud tests share: a recorder of events, small media made with the system's FFmpeg,
// file digests and a share rendition folder like the share generation makes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/event_sink.hpp"
#include "platform/child_process.hpp"
#include "platform/sha256.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace cloud_tests {

namespace fs = std::filesystem;
using shell::Json;

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A suite of tests against one cloud stand-in, started with the suite and ended with it (its
// child process must not outlive the test program's own teardown).
class CloudSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stand_in() = std::make_unique<testing_support::CloudStandIn>(); }
  static void TearDownTestSuite() { stand_in().reset(); }
  static testing_support::CloudStandIn& cloud() { return *stand_in(); }

 private:
  static std::unique_ptr<testing_support::CloudStandIn>& stand_in() {
    static std::unique_ptr<testing_support::CloudStandIn> running;
    return running;
  }
};

// The system's FFmpeg behind a script that keeps, beside itself, its last arguments (one a line)
// and what its standard input was.
class RecordingFfmpeg {
 public:
  RecordingFfmpeg() {
    write_file(path(),
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.argv\"\n"
               "readlink /proc/$$/fd/0 > \"$0.stdin\"\nexec " +
                   testing_support::system_ffmpeg.string() + " \"$@\"\n");
    fs::permissions(path(), fs::perms::owner_all);
  }
  fs::path path() const { return folder_.path() / "ffmpeg"; }
  std::string arguments() const { return read_file(folder_.path() / "ffmpeg.argv"); }
  std::string standard_input() const { return read_file(folder_.path() / "ffmpeg.stdin"); }

 private:
  testing_support::TempDir folder_;
};

class Recorder {
 public:
  velmiran::EventSink sink() {
    return [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    };
  }
  std::vector<Json> payloads(std::string_view event) {
    std::lock_guard lock(mutex_);
    std::vector<Json> found;
    for (const auto& [name, payload] : events_) {
      if (name == event) found.push_back(payload);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Runs the system's FFmpeg quietly; expects success.
inline void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {testing_support::system_ffmpeg.string(), "-v", "error", "-y", "-nostdin"});
  std::string error;
  const auto run = velmiran::platform::run_to_end(arguments, std::chrono::seconds(60), error);
  ASSERT_EQ(run.exit.code, 0) << run.stderr_text << error;
}

// The MD5 of the decoded stream `map` ("0:v:0", "0:a:0") of `input`, as FFmpeg prints it.
inline std::string decoded_md5(const std::string& input, const std::string& map) {
  std::string error;
  const auto run =
      velmiran::platform::run_to_end({testing_support::system_ffmpeg.string(), "-v", "error",
                                      "-nostdin", "-i", input, "-map", map, "-f", "md5", "-"},
                                     std::chrono::seconds(60), error);
  EXPECT_EQ(run.exit.code, 0) << run.stderr_text << error;
  return run.stdout_text;
}

// A share rendition: "master.m3u8" naming a video playlist "output_video.m3u8" and an audio
// playlist "output_emb_0.m3u8", with one-second segments, `seconds` long.
inline void make_share_rendition(const fs::path& folder, int seconds) {
  fs::create_directories(folder);
  const auto duration = std::to_string(seconds);
  ffmpeg({"-f", "lavfi", "-i", "testsrc=d=" + duration + ":s=320x180:r=25", "-c:v", "libx264",
          "-preset", "ultrafast", "-g", "25", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
          "vod", "-hls_segment_filename", (folder / "v%03d.ts").string(),
          (folder / "output_video.m3u8").string()});
  ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=" + duration, "-c:a", "aac", "-f", "hls", "-hls_time",
          "1", "-hls_playlist_type", "vod", "-hls_segment_filename", (folder / "a%03d.ts").string(),
          (folder / "output_emb_0.m3u8").string()});
  write_file(
      folder / "master.m3u8",
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"emb0\",URI=\"output_emb_0.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"a\"\noutput_video.m3u8\n");
}

// Every regular file under `folder`, by relative path, with its content.
inline std::vector<std::pair<std::string, std::string>> tree_of(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files.emplace_back(entry.path().lexically_relative(folder).string(), read_file(entry.path()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::size_t files_in(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return 0;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace cloud_tests

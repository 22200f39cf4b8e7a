#pragma once

// Small media files made at test time by the system's ffmpeg from lavfi sources, each once per
// test program, in a temporary folder removed when the program ends.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace testing_support {

inline const std::filesystem::path system_ffmpeg = "/usr/bin/ffmpeg";
inline const std::filesystem::path system_ffprobe = "/usr/bin/ffprobe";

class MediaFixtures {
 public:
  // The file `name` (one of the recipes below), made on first use.
  static std::filesystem::path get(const std::string& name) {
    static MediaFixtures fixtures;
    return fixtures.made(name);
  }

 private:
  MediaFixtures() {
    auto pattern = (std::filesystem::temp_directory_path() / "velmiran-media-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
  }
  ~MediaFixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  using Arguments = std::vector<std::string>;

  // ffmpeg arguments after "-y" that write the file named by the key (placed last).
  static const std::map<std::string, Arguments>& recipes() {
    static const std::map<std::string, Arguments> recipes = {
        // H.264 with two AAC tracks (fra, eng) in MP4: plays as it is.
        {"h264_two_aac.mp4",
         {"-f",
          "lavfi",
          "-i",
          "testsrc2=s=160x120:r=25:d=2",
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=440:sample_rate=48000:d=2",
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=880:sample_rate=44100:d=2",
          "-map",
          "0:v",
          "-map",
          "1:a",
          "-map",
          "2:a",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          "-metadata:s:a:0",
          "language=fra",
          "-metadata:s:a:1",
          "language=eng",
          "-disposition:a:0",
          "default",
          "-disposition:a:1",
          "0"}},
        // H.264 with AAC then AC-3: a second track the web view cannot play.
        {"h264_aac_ac3.mp4", {"-f",      "lavfi",     "-i",     "testsrc2=s=160x120:r=25:d=2",
                              "-f",      "lavfi",     "-i",     "sine=d=2",
                              "-f",      "lavfi",     "-i",     "sine=d=2",
                              "-map",    "0:v",       "-map",   "1:a",
                              "-map",    "2:a",       "-c:v",   "libx264",
                              "-preset", "ultrafast", "-c:a:0", "aac",
                              "-c:a:1",  "ac3"}},
        // H.264 alone.
        {"h264_silent.mp4",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-c:v", "libx264", "-preset",
          "ultrafast"}},
        // MPEG-4 Part 2 and AC-3 in AVI: neither codec nor container is for the web.
        {"mpeg4_ac3.avi",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2",
          "-c:v", "mpeg4", "-c:a", "ac3"}},
        // MPEG-TS starts at 1.4 s: a remux is needed.
        {"h264_aac.ts",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2",
          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts"}},
        // Long enough (20 s at 640x360) for a transcode to be stopped half-way.
        {"h264_aac_20s.mp4",
         {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=20", "-f", "lavfi", "-i", "sine=d=20",
          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
        // The same at 320x240: several segments for a whole transcode at a quarter of the work.
        {"h264_aac_20s_small.mp4",
         {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=20", "-f", "lavfi", "-i", "sine=d=20",
          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
        // A stem: two seconds of pink noise.
        {"stem_noise.m4a", {"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:a=0.3", "-c:a", "aac"}},
        // HDR10-tagged 10-bit HEVC without audio.
        {"hdr_hevc.mkv",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=24:d=1", "-c:v", "libx265", "-preset",
          "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le",
          "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}},
        // Audio only from 5 s on: the first 60 packets are all video, start times aligned.
        {"late_audio.mkv", {"-f",         "lavfi",     "-i",   "testsrc2=s=160x120:r=25:d=8",
                            "-itsoffset", "5",         "-f",   "lavfi",
                            "-i",         "sine=d=3",  "-map", "0:v",
                            "-map",       "1:a",       "-c:v", "libx264",
                            "-preset",    "ultrafast", "-c:a", "aac"}},
        // Two text subtitle tracks: SubRip (French, default) then ASS (titled).
        {"subtitles.mkv",
         {"-f",
          "lavfi",
          "-i",
          "testsrc2=s=160x120:r=10:d=5",
          "-f",
          "lavfi",
          "-i",
          "sine=d=5",
          "-i",
          "@subs.srt",
          "-i",
          "@subs.ass",
          "-map",
          "0",
          "-map",
          "1",
          "-map",
          "2",
          "-map",
          "3",
          "-c:v",
          "mpeg4",
          "-c:a",
          "aac",
          "-c:s:0",
          "subrip",
          "-c:s:1",
          "ass",
          "-metadata:s:s:0",
          "language=fra",
          "-metadata:s:s:1",
          "title=Karaoké",
          "-disposition:s:0",
          "default",
          "-disposition:s:1",
          "0"}},
        // A mov_text track in MP4.
        {"mov_text.mp4",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=10:d=5", "-i", "@subs.srt", "-map", "0",
          "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:s", "mov_text"}},
        // Audio only.
        {"audio_only.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"}},
        // 1 kHz at 8 kHz, exactly 52000 and 48000 samples: waveform tiles of 3 s give 3+3+0.5
        // and 3+3.
        {"sine_6500ms.wav",
         {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:d=6.5", "-c:a", "pcm_s16le"}},
        {"sine_6s.wav",
         {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:d=6", "-c:a", "pcm_s16le"}},
        // 20 s of moving pictures (thumbnails well above 8 KiB) and 12 s of black (below).
        {"pictures_20s.mp4",
         {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=5:d=20", "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p"}},
        {"black_12s.mp4",
         {"-f", "lavfi", "-i", "color=black:s=160x90:r=5:d=12", "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p"}},
        // A raw H.264 stream: ffprobe gives it no duration.
        {"pictures.h264",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=5:d=3", "-c:v", "libx264", "-preset",
          "ultrafast", "-f", "h264"}},
        // A still picture for user thumbnails.
        {"picture.png", {"-f", "lavfi", "-i", "testsrc2=s=800x600", "-frames:v", "1"}},
    };
    return recipes;
  }

  // Files that are not made by a recipe: the subtitle sources, the rotated copy (its display
  // matrix says 90°) and the first half of an MP4 whose index sits at its end.
  std::filesystem::path made(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto file = folder_ / name;
    if (std::filesystem::exists(file)) return file;
    if (name == "subs.srt") {
      std::ofstream(file) << "1\n00:00:01,000 --> 00:00:02,500\nBonjour à tous\n\n"
                             "2\n00:00:03,000 --> 00:00:04,000\nDeuxième réplique\n\n";
    } else if (name == "subs.ass") {
      run({"-i", made("subs.srt").string()}, file);
    } else if (name == "rotated.mp4") {
      run({"-i", made("h264_silent.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"},
          file);
    } else if (name == "truncated.mp4") {
      const auto whole = made("h264_two_aac.mp4");
      std::filesystem::copy_file(whole, file);
      std::filesystem::resize_file(file, std::filesystem::file_size(whole) / 2);
    } else {
      const auto recipe = recipes().find(name);
      if (recipe == recipes().end()) throw std::invalid_argument("no media recipe " + name);
      Arguments arguments;
      for (const auto& argument : recipe->second) {
        arguments.push_back(argument.starts_with("@") ? made(argument.substr(1)).string()
                                                      : argument);
      }
      run(arguments, file);
    }
    return file;
  }

  static void run(Arguments arguments, const std::filesystem::path& output) {
    arguments.insert(arguments.begin(),
                     {system_ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y"});
    arguments.push_back(output.string());
    std::string error;
    const auto result = velmiran::platform::run_to_end(arguments, std::chrono::seconds(60), error);
    if (!error.empty() || result.exit.code != 0) {
      throw std::runtime_error("making " + output.string() + " failed: " + error +
                               result.stderr_text);
    }
  }

  std::filesystem::path folder_;
  std::recursive_mutex mutex_;  // recipes make the files they use under the same lock
};

}  // namespace testing_support

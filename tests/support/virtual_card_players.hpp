#pragma once

// The dispatcher over players that play into a clocked virtual card "alsa:a", with the system's
// FFmpeg: the base of the player command tests and of the bridge's bench.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "audio_bridge/state.hpp"
#include "audio_engine/output_virtual.hpp"
#include "ffmpeg/setup.hpp"
#include "log/file.hpp"
#include "support/app_support.hpp"
#include "support/log_test_support.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// The output selection of the virtual card, as the page sends it.
inline const shell::Json virtual_card_selection = {{"host", "alsa"},
                                                   {"deviceKey", "alsa:a"},
                                                   {"channels", {0, 1}},
                                                   {"sampleRate", nullptr},
                                                   {"buffer", {{"kind", "default"}}}};

// Debian's FFmpeg as the resolved build of `app`.
inline void manage_system_ffmpeg(shell::App& app) {
  auto ffmpeg = std::make_shared<velmiran::FfmpegState>();
  velmiran::ffmpeg_state_set(
      *ffmpeg, {system_ffmpeg, system_ffprobe, "5.1", false, velmiran::FfmpegSource::system});
  app.manage(ffmpeg);
}

// The dispatcher over players that play into a clocked virtual card "alsa:a" (10 ms of latency),
// with the system's FFmpeg.
struct VirtualCardApp {
  VirtualCardApp() {
    using namespace velmiran::audio;
    output->set_devices({VirtualDevice{"a", "Carte A"}}, "a");
    state = std::make_shared<velmiran::NativeAudioState>(
        std::make_shared<OutputHosts>(OutputHosts{output}));
    app.manage(state);
    manage_system_ffmpeg(app);
  }

  std::shared_ptr<velmiran::audio::VirtualOutput> output =
      std::make_shared<velmiran::audio::VirtualOutput>(true);
  std::shared_ptr<velmiran::NativeAudioState> state;
  shell::App app{embedded_context(), {}};
};

class VirtualCardPlayers : public ::testing::Test {
 protected:
  Answer call(const std::string& command, shell::Json body = shell::Json::object()) {
    SentInvoke sent(app_, command, std::move(body));
    EXPECT_TRUE(sent.handled()) << command;
    return sent.wait(false, std::chrono::seconds(20)).value_or(Answer{false, "no answer in time"});
  }

  // Logs from now on into the test's folder.
  void open_log() { velmiran::log::open_log_file(folder_.path() / "journal"); }

  // The records of `target` since `open_log`, each matched whole by one of `patterns` (regular
  // expressions), in order; `level` is the level they are all logged at.
  void expect_log(std::string_view target, const std::vector<std::string>& patterns,
                  const std::string& level = "WARN") {
    std::vector<std::string> lines;
    for (const auto& line : log_test::logged(folder_.path() / "journal" / "velmiran.log")) {
      if (line.target != target) continue;
      EXPECT_EQ(line.level, level) << line.message;
      lines.push_back(line.message);
    }
    ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
    }
  }

  TempDir folder_;
  VirtualCardApp card_;
  std::shared_ptr<velmiran::audio::VirtualOutput>& output_ = card_.output;
  std::shared_ptr<velmiran::NativeAudioState>& state_ = card_.state;
  shell::App& app_ = card_.app;
};

}  // namespace testing_support

#pragma once

// One media server on a media relay towards the cloud stand-in; it serves until the process ends,
// as in the application, so a rig is never destroyed (see `rig()`). Tests put the cloud's files in
// `media` (the stand-in reads them at each request).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "audio_bridge/relay/relay.hpp"
#include "media_server/server.hpp"
#include "platform/child_process.hpp"
#include "shell/app.hpp"
#include "support/cloud_media_host.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// Short waits, so that failures and resumptions show within a test.
inline constexpr velmiran::RelayTimings test_relay_timings{
    .request_deadline = std::chrono::seconds(3),
    .response_timeout = std::chrono::milliseconds(1500),
    .chunk_timeout = std::chrono::milliseconds(300),
    .retry_base = std::chrono::milliseconds(10),
    .connect_timeout = std::chrono::seconds(2)};

struct CloudRelayRig {
  explicit CloudRelayRig(velmiran::RelayTimings timings = test_relay_timings)
      : relay(std::make_shared<velmiran::MediaRelay>(host->origin(), timings)) {
    std::thread([this] {
      server.run({.token = velmiran::new_media_server_token(), .relay = relay, .app_origins = {}});
    }).detach();
  }

  // Gives `app`'s audio commands this relay and this server, as the application's start does.
  void serve(shell::App& app) const {
    app.manage(relay);
    app.manage(std::make_shared<velmiran::MediaServerState>(
        velmiran::MediaServerState{server.port(), velmiran::new_media_server_token()}));
  }

  // Signs the relay in with `token`, which the stand-in accepts.
  void sign_in(const std::string& token) const {
    velmiran::relay_set_auth(*relay, token);
    host->accept_token(token);
  }

  // An AAC HLS rendition "<stem>.m3u8" with segments "<stem><n>.ts" of `segment_seconds`, from
  // the lavfi audio source `source`.
  void write_hls(const std::string& stem, const std::string& source, double segment_seconds) {
    std::string error;
    const auto made = velmiran::platform::run_to_end(
        {system_ffmpeg.string(), "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:a", "aac",
         "-f", "hls", "-hls_time", std::to_string(segment_seconds), "-hls_list_size", "0",
         "-hls_segment_filename", (media.path() / (stem + "%d.ts")).string(),
         (media.path() / (stem + ".m3u8")).string()},
        std::chrono::seconds(30), error);
    EXPECT_EQ(made.exit.code, 0) << made.stderr_text << error;
  }

  TempDir media;
  std::unique_ptr<CloudMediaHost> host = std::make_unique<CloudMediaHost>(media.path());
  std::shared_ptr<velmiran::MediaRelay> relay;
  velmiran::MediaServer server;
};

// Ends the stand-in (a child process) after the program's last test, while its watcher thread
// can still reap it; suites of one program share it, so none of them may end it alone.
struct RigStandInEnd : ::testing::Environment {
  void TearDown() override {
    if (made) made->host.reset();
  }
  static inline CloudRelayRig* made = nullptr;
};
inline ::testing::Environment* const rig_stand_in_end =
    ::testing::AddGlobalTestEnvironment(new RigStandInEnd);

// The rig of a test program, with the tests' short waits.
inline CloudRelayRig& rig() {
  static CloudRelayRig& running = *(RigStandInEnd::made = new CloudRelayRig());
  return running;
}

}  // namespace testing_support

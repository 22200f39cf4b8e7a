#pragma once

// One media server on a media relay towards the cloud stand-in, for the whole test program: the
// server serves until the process ends, as in the application. Tests put the cloud's files in
// `media` (the stand-in reads them at each request).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "native_audio_relay.hpp"
#include "platform/child_process.hpp"
#include "proxy/server.hpp"
#include "support/cloud_media_host.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

struct CloudRelayRig {
  TempDir media;
  std::unique_ptr<CloudMediaHost> host = std::make_unique<CloudMediaHost>(media.path());
  // Short waits, so that failures and resumptions show within a test.
  std::shared_ptr<velmiran::MediaRelay> relay = std::make_shared<velmiran::MediaRelay>(
      host->origin(), velmiran::RelayTimings{.request_deadline = std::chrono::seconds(3),
                                             .response_timeout = std::chrono::milliseconds(1500),
                                             .chunk_timeout = std::chrono::milliseconds(300),
                                             .retry_base = std::chrono::milliseconds(10),
                                             .connect_timeout = std::chrono::seconds(2)});
  velmiran::MediaServer server;

  CloudRelayRig() {
    std::thread([this] {
      server.run({.token = velmiran::new_media_server_token(), .relay = relay, .app_origins = {}});
    }).detach();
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
};

inline CloudRelayRig& rig() {
  static CloudRelayRig& running = *std::make_unique<CloudRelayRig>().release();
  return running;
}

}  // namespace testing_support

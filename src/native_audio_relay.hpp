#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velmiran {

// Managed state, held by shared reference (the media server's relay route keeps one): the relay
// of cloud media for the audio engine.
struct MediaRelay {
  std::mutex lock;
  std::optional<std::string> bearer_token;  // guarded by `lock`; set by `audio_cloud_set_auth`
};

}  // namespace velmiran

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/server_http.hpp"

namespace velmiran {

// Managed state, held by shared reference (the media server's relay route keeps one): the relay
// of cloud media for the audio engine.
struct MediaRelay {
  std::mutex lock;
  std::optional<std::string> bearer_token;  // guarded by `lock`; set by `audio_cloud_set_auth`
};

// The media server's route "/_native_audio/<session>/<resource>" for GET and HEAD (the server
// answers 405 for other methods and checks the Host before). `port` is the server's own, for
// playlist addresses rewritten to the relay. 404 for an unknown session or resource.
HttpResponse relay_handle_request(MediaRelay& relay, std::uint16_t port, std::string_view session,
                                  std::string_view resource, const HttpRequest& request);

}  // namespace velmiran

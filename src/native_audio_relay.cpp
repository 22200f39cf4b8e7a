#include "native_audio_relay.hpp"

namespace velmiran {

HttpResponse relay_handle_request(MediaRelay& /*relay*/, std::uint16_t /*port*/,
                                  std::string_view /*session*/, std::string_view /*resource*/,
                                  const HttpRequest& /*request*/) {
  // No relay session can be registered until the audio playback bridge opens them, so every
  // session is unknown.
  return empty_response(404);
}

}  // namespace velmiran

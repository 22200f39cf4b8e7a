/*
 * Ties a relay session to one cloud playlist, so that FFmpeg can read it from a local address, and
 * builds FFmpeg's input arguments for local and online media. A successful open() leaves closing
 * the session to the destructor.
 */
#include "cloud/online_playlist.hpp"

#include <variant>

#include "audio_bridge/relay/relay.hpp"
#include "cloud/base_url.hpp"
#include "ffmpeg/media_input.hpp"

namespace velmiran {
namespace {

// The relay session's own name for what it serves; any fixed text does.
constexpr std::string_view analysis_session = "online-analysis";
constexpr std::string_view invalid_address = "Adresse du média en ligne invalide";

}  // namespace

Result<std::unique_ptr<OnlinePlaylist>> OnlinePlaylist::open(const CloudMediaRelay& relay,
                                                             const std::string& url,
                                                             const std::string& token) {
  // Must precede the opening of the session, which is handed the token.
  if (!is_cloud_url(url)) {
    return "Adresse de flux refusée : seul le service cloud reçoit son jeton (" + url + ")";
  }
  const auto scheme = url.find("://");
  const auto slash = url.rfind('/');
  const bool http = url.starts_with("http://") || url.starts_with("https://");
  if (!http || slash == std::string::npos || slash <= scheme + 2 || !url.ends_with(".m3u8")) {
    return std::string(invalid_address);
  }
  // The address is split at its last slash: the session gets the folder, the registration the file
  // name.
  auto session = relay_open_upstream_session(*relay.relay, analysis_session,
                                             {url.substr(0, slash + 1), token, nullptr});
  auto address =
      relay_register_resources(*session, analysis_session, url.substr(slash + 1), relay.port);
  if (std::holds_alternative<AudioError>(address)) {
    // No object owns the session yet, so no destructor would close it.
    relay_session_close(*session);
    return std::string(invalid_address);
  }
  return std::make_unique<OnlinePlaylist>(Key{}, std::move(session),
                                          relay_url_format(std::get<RelayResource>(address)));
}

OnlinePlaylist::OnlinePlaylist(Key, std::shared_ptr<RelaySession> session, std::string address)
    : session_(std::move(session)), address_(std::move(address)) {}

OnlinePlaylist::~OnlinePlaylist() {
  relay_session_close(*session_);
}

std::vector<std::string> http_input_options() {
  return {"-rw_timeout",         "15000000", "-reconnect",           "1",
          "-reconnect_streamed", "1",        "-reconnect_delay_max", "5"};
}

// FFmpeg applies options to the input that follows them, so they must come before "-i".
std::vector<std::string> ffmpeg_input_arguments(const std::string& input, bool online) {
  if (!online) return {"-i", ffmpeg_file_input(input)};
  auto arguments = http_input_options();
  arguments.insert(arguments.end(), {"-i", input});
  return arguments;
}

}  // namespace velmiran

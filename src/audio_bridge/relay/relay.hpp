#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "audio_bridge/error.hpp"
#include "audio_engine/media.hpp"
#include "media_server/http.hpp"

// The media relay: cloud media (HLS playlists, segments, keys) reaches FFmpeg through the
// loopback media server at "http://127.0.0.1:<port>/_native_audio/<session>/<resource>", so
// neither the cloud's address nor the bearer token ever appears on a child's command line.
// Log lines go to `relay_log_target`, each beginning with "[native-audio] relais : ".

namespace velmiran {

inline constexpr std::string_view relay_log_target = "velmiran_lib::native_audio_relay";

// Fixed waits and bounds of the relay; tests build a relay with smaller ones.
struct RelayTimings {
  std::chrono::milliseconds request_deadline{20'000};  // one resource, or one step of a body
  std::chrono::milliseconds response_timeout{10'000};  // upstream answer of one attempt
  std::chrono::milliseconds chunk_timeout{10'000};     // next chunk of a streamed body
  std::chrono::milliseconds retry_base{250};           // first retry delay
  std::chrono::milliseconds connect_timeout{8'000};
  std::uint64_t prefetch_held_bytes = 32 << 20;  // fetched ahead and not yet sent, see below
};

template <class T>
using RelayOutcome = std::variant<T, AudioError>;

// Called with the first relay error a session meets; it stops the engine session that plays the
// relay session's media. Runs on whichever thread failed or reported, with no relay lock held.
using RelayNotifier = std::function<void(const AudioError&)>;

// Fetching ahead, for a download: the segments queued by `relay_prefetch_segments` are fetched a
// few at a time (each retried and resumed as the route does) and held in memory, and
// `relay_send_prefetched` passes each on as its bytes arrive. The fetches wait while the bytes
// not yet sent reach a bound, but for the segment being sent. Shared by the session and its
// fetching threads.
struct RelayPrefetch;
std::shared_ptr<RelayPrefetch> relay_make_prefetch();

// The upstream of a session that does not follow the relay's sign-in: the folder address its
// resource names are appended to (ending in "/"), and the token sent there.
struct RelayUpstream {
  std::string folder_url;
  std::string bearer_token;
  std::shared_ptr<RelayPrefetch> prefetch;  // none: every request goes upstream
};

// One relay session: the cloud tracks of one project player, or one cloud export download. Shared
// by its opener (strong) and the relay's table (weak). Each lock guards the fields under it; no
// code holds two at once.
struct RelaySession {
  std::string id;  // UUID version 7
  std::string project_id;
  std::string bundle_id;
  std::optional<RelayUpstream> upstream;  // none: the relay's origin and token
  RelayNotifier notifier;

  std::mutex failure_lock;
  std::optional<AudioError> failure;

  std::mutex reported_lock;
  std::optional<AudioError> reported_error;

  std::mutex resources_lock;
  std::unordered_map<std::string, std::string> resources;      // token → upstream name
  std::unordered_map<std::string, std::string> token_by_name;  // upstream name → token

  std::mutex playlists_lock;
  std::unordered_map<std::string, std::string> playlists;  // name → rewritten playlist
  std::uint64_t playlist_bytes = 0;

  std::atomic<bool> alive{true};
  std::atomic<bool> notified{false};
};

// Managed state shared with the media server's relay route: one per process.
struct MediaRelay {
  MediaRelay(std::string web_origin, RelayTimings timings = {});

  const std::string web_origin;  // scheme and host of the cloud service, no trailing slash
  const RelayTimings timings;

  std::mutex lock;  // the relay lock: guards the two fields below
  std::optional<std::string> bearer_token;
  std::unordered_map<std::string, std::weak_ptr<RelaySession>> sessions;
};

// The relay of the process, on the cloud service's origin (`cloud_base_url`).
std::shared_ptr<MediaRelay> make_media_relay();

AudioError relay_access_expired_error();
AudioError relay_disconnected_error();
AudioError relay_media_unavailable_error();
AudioError relay_not_responding_error();
AudioError relay_server_unavailable_error();
AudioError relay_replaced_error();

// Body of `audio_cloud_set_auth`: an empty or absent token signs out, which fails every live
// session with the disconnected error.
void relay_set_auth(MediaRelay& relay, std::optional<std::string> token);
std::optional<std::string> relay_current_token(MediaRelay& relay);

RelayOutcome<std::shared_ptr<RelaySession>> relay_open_session(MediaRelay& relay,
                                                               std::string_view project_id,
                                                               std::string_view bundle_id,
                                                               RelayNotifier notifier);

// A session on an upstream of its own; it ends with a sign-out like the others.
std::shared_ptr<RelaySession> relay_open_upstream_session(MediaRelay& relay,
                                                          std::string_view project_id,
                                                          RelayUpstream upstream);

// Nothing while alive; else the stored failure, or the access-expired error.
std::optional<AudioError> relay_session_status(RelaySession& session);
void relay_session_fail(RelaySession& session, AudioError error);
void relay_session_report(RelaySession& session, const AudioError& error);
std::optional<AudioError> relay_session_reported_error(RelaySession& session);
// What the relay recorded of a failure: the terminal failure, else the first reported error.
std::optional<AudioError> relay_session_recorded_failure(RelaySession& session);
void relay_session_close(RelaySession& session);

// A relay address of one resource: "http://127.0.0.1:<port>/_native_audio/<session>/<token>".
using audio::relay_url_format;
using audio::RelayResource;

// The relay address of an upstream resource name; one name keeps its first token.
RelayOutcome<RelayResource> relay_register_resources(RelaySession& session,
                                                     std::string_view project_id,
                                                     std::string_view name, std::uint16_t port);

// A playlist with every resource it names replaced by its relay address.
RelayOutcome<std::string> relay_rewrite_playlist(RelaySession& session, std::string_view playlist,
                                                 std::uint16_t port);

// The media server's route "/_native_audio/<session>/<resource>". `port` is the server's own,
// for the addresses written into rewritten playlists. Blocks for upstream fetches: runs on a
// connection thread of the server.
HttpResponse relay_handle_request(const std::shared_ptr<MediaRelay>& relay, std::uint16_t port,
                                  std::string_view session, std::string_view resource,
                                  const HttpRequest& request);

// A session's playlist `name` as the service wrote it, its names checked (and registered for the
// media server on `port`). Blocks for the upstream fetch.
RelayOutcome<std::string> relay_fetch_playlist(const std::shared_ptr<MediaRelay>& relay,
                                               const std::shared_ptr<RelaySession>& session,
                                               const std::string& name, std::uint16_t port);

// Queues the segments `playlist` names to be fetched ahead (a session with a prefetch).
void relay_prefetch_segments(const std::shared_ptr<MediaRelay>& relay,
                             const std::shared_ptr<RelaySession>& session,
                             std::string_view playlist);

// Writes a segment queued by `relay_prefetch_segments` through `write` as its bytes arrive, once;
// false when it could not be passed on whole (a loss the session's record keeps).
bool relay_send_prefetched(RelaySession& session, const std::string& name, const BodyWriter& write);
// The first `bytes` of a segment queued by `relay_prefetch_segments` (all of it when shorter),
// once they have arrived, without sending it; nothing when it failed or the session ended.
std::optional<std::string> relay_peek_prefetched(RelaySession& session, const std::string& name,
                                                 std::size_t bytes);

// Start and end of a Content-Range value "bytes <start>-<end>/…", or nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_content_range(std::string_view value);

}  // namespace velmiran

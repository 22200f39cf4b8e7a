/*
 * Keeps the sessions through which online media are played and rewrites playlists to point at the
 * relay. A session maps each resource name to a token, and the relay address is built from the
 * port, the session id and that token. Playlist lines go through the same registration, so one
 * name keeps one address. The relay holds its sessions weakly: their owners keep them alive, and a
 * session ends when it fails, is closed or the user signs out. Sign-in and the session list share
 * the relay's lock, while each session guards its resources and errors with its own.
 */
#include "audio_bridge/relay/relay.hpp"

#include <curl/curl.h>

#include <stdexcept>
#include <vector>

#include "audio_bridge/state.hpp"
#include "cloud/base_url.hpp"
#include "log/file.hpp"
#include "platform/join_text.hpp"
#include "platform/unicode_space.hpp"
#include "platform/uuid_v7.hpp"

namespace velmiran {
namespace {

constexpr std::size_t max_live_sessions = 64;
constexpr std::size_t max_resources = 32'768;
constexpr std::size_t max_id_bytes = 160;
constexpr std::size_t max_name_bytes = 240;

// Compares ASCII ranges directly, so the result does not depend on the locale.
bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_relay_id(std::string_view id) {
  if (id.empty() || id.size() > max_id_bytes) return false;
  for (const char c : id) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

// Accepts a bare name with a known media extension. A slash or colon is refused, so a path or full
// URL never passes: "seg_1.ts" is accepted, while ".ts", "a..ts" and "a/b.ts" are not.
bool is_resource_name(std::string_view name) {
  if (name.empty() || name.size() > max_name_bytes || name.starts_with('.') ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : name) {
    if (!is_id_byte(c) && c != '.') return false;
  }
  if (name.size() >= 5 && name.ends_with(".m3u8")) return true;
  for (const auto extension : {".ts", ".m4s", ".mp4", ".aac", ".key"}) {
    if (name.ends_with(extension)) return true;
  }
  return false;
}

// The exchange lets one caller through even when several threads arrive together. Failures and
// reports share the flag, so a session notifies once in its life; an empty notifier is skipped.
void notify_once(RelaySession& session, const AudioError& error) {
  if (!session.notified.exchange(true) && session.notifier) session.notifier(error);
}

// Registers `name` and gives its relay address as text.
RelayOutcome<std::string> relayed_address(RelaySession& session, std::string_view name,
                                          std::uint16_t port) {
  auto url = relay_register_resources(session, session.project_id, name, port);
  if (auto* error = std::get_if<AudioError>(&url)) return *error;
  return relay_url_format(std::get<RelayResource>(url));
}

// A tag line with every URI="…" attribute value replaced by its relay address.
RelayOutcome<std::string> rewrite_tag_line(RelaySession& session, std::string_view line,
                                           std::uint16_t port) {
  constexpr std::string_view marker = "URI=";
  std::string out;
  // The line is cut after each value it replaces, so the search goes on behind it and never looks
  // inside an inserted address. In METHOD=AES-128,URI="k.key" only k.key changes.
  for (auto at = line.find(marker); at != std::string_view::npos; at = line.find(marker)) {
    const auto open = at + marker.size();
    const auto close =
        open < line.size() && line[open] == '"' ? line.find('"', open + 1) : std::string_view::npos;
    // An unquoted value or a missing closing quote refuses the line, so no address is passed on
    // unchanged.
    if (close == std::string_view::npos) return relay_media_unavailable_error();
    auto address = relayed_address(session, line.substr(open + 1, close - open - 1), port);
    if (auto* error = std::get_if<AudioError>(&address)) return *error;
    out.append(line.substr(0, open + 1));
    out += std::get<std::string>(address);
    out += '"';
    line.remove_prefix(close + 1);
  }
  out.append(line);
  return out;
}

}  // namespace

MediaRelay::MediaRelay(std::string web_origin, RelayTimings timings)
    : web_origin(std::move(web_origin)), timings(timings) {}

std::shared_ptr<MediaRelay> make_media_relay() {
  // libcurl's global setup has to come before its other use in the process. If it fails, no relay
  // is made and the exception goes to the caller.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("HTTP client");
  return std::make_shared<MediaRelay>(cloud_base_url());
}

// This error and the next carry media_unauthorized, because signing in again is the remedy; the
// others below carry decode_failed.
AudioError relay_access_expired_error() {
  return {AudioErrorCode::media_unauthorized,
          "L’accès au média en ligne a expiré. Reconnectez-vous puis réessayez."};
}
AudioError relay_disconnected_error() {
  return {AudioErrorCode::media_unauthorized,
          "Vous êtes déconnecté. Reconnectez-vous pour lire le média en ligne."};
}
AudioError relay_media_unavailable_error() {
  return {AudioErrorCode::decode_failed,
          "Le média en ligne est indisponible. Vérifiez votre connexion puis réessayez."};
}
AudioError relay_not_responding_error() {
  return {AudioErrorCode::decode_failed,
          "Le média en ligne ne répond pas. Vérifiez votre connexion puis réessayez."};
}
AudioError relay_server_unavailable_error() {
  return {AudioErrorCode::decode_failed,
          "Le serveur du média en ligne est indisponible. Réessayez dans quelques instants."};
}
AudioError relay_replaced_error() {
  return {AudioErrorCode::decode_failed,
          "Le média en ligne a été remplacé ou supprimé. Rouvrez le projet."};
}

// An empty token counts as signing out. Replacing one token with another leaves the sessions
// running, while removing it ends them.
void relay_set_auth(MediaRelay& relay, std::optional<std::string> token) {
  if (token && token->empty()) token.reset();
  std::vector<std::shared_ptr<RelaySession>> live;
  {
    std::lock_guard guard(relay.lock);
    if (relay.bearer_token == token) return;
    relay.bearer_token = std::move(token);
    if (relay.bearer_token) return;
    // Live sessions are gathered as shared pointers under the lock, so they still exist when they
    // are failed below. Those from relay_open_upstream_session are in the same map and stop too.
    for (auto& [id, weak] : relay.sessions) {
      if (auto session = weak.lock(); session && session->alive) live.push_back(std::move(session));
    }
    relay.sessions.clear();
  }
  if (!live.empty()) {
    log::info(relay_log_target, join_text("[native-audio] relais : déconnexion, ", live.size(),
                                          " lecteur(s) en ligne arrêté(s)"));
  }
  // Done after the lock is released, since failing a session runs its notifier, which may call
  // back into functions that take the relay lock.
  for (const auto& session : live) relay_session_fail(*session, relay_disconnected_error());
}

std::optional<std::string> relay_current_token(MediaRelay& relay) {
  std::lock_guard guard(relay.lock);
  return relay.bearer_token;
}

// Needs valid ids, a free place and a signed-in user, tested in that order. The caller must keep
// the returned pointer, because the relay's own reference is weak.
RelayOutcome<std::shared_ptr<RelaySession>> relay_open_session(MediaRelay& relay,
                                                               std::string_view project_id,
                                                               std::string_view bundle_id,
                                                               RelayNotifier notifier) {
  if (!is_relay_id(project_id) || !is_relay_id(bundle_id)) return relay_access_expired_error();
  std::lock_guard guard(relay.lock);
  // Dropping the sessions that nobody holds any more comes before the count, so they do not use up
  // the limit. A closed session that is still held does count.
  std::erase_if(relay.sessions, [](const auto& entry) { return entry.second.expired(); });
  if (relay.sessions.size() >= max_live_sessions) return relay_media_unavailable_error();
  if (!relay.bearer_token) return relay_disconnected_error();
  auto session = std::make_shared<RelaySession>();
  session->id = new_uuid_v7();
  session->project_id = project_id;
  session->bundle_id = bundle_id;
  session->notifier = std::move(notifier);
  relay.sessions[session->id] = session;
  return session;
}

// Always gives a session, needing no token. It sets no notifier, so errors on it are recorded
// without a call.
std::shared_ptr<RelaySession> relay_open_upstream_session(MediaRelay& relay,
                                                          std::string_view project_id,
                                                          RelayUpstream upstream) {
  auto session = std::make_shared<RelaySession>();
  session->id = new_uuid_v7();
  session->project_id = project_id;
  session->upstream = std::move(upstream);
  std::lock_guard guard(relay.lock);
  std::erase_if(relay.sessions, [](const auto& entry) { return entry.second.expired(); });
  relay.sessions[session->id] = session;
  return session;
}

// An empty result means that the session is usable. A session that was closed without a failure
// answers that access has expired.
std::optional<AudioError> relay_session_status(RelaySession& session) {
  if (session.alive) return std::nullopt;
  std::lock_guard guard(session.failure_lock);
  return session.failure ? *session.failure : relay_access_expired_error();
}

void relay_session_fail(RelaySession& session, AudioError error) {
  // Only the first end counts: a later failure, or one after relay_session_close, neither replaces
  // the reason nor notifies.
  if (!session.alive.exchange(false)) return;
  {
    std::lock_guard guard(session.failure_lock);
    // Stored before the notification, so a notifier that asks for the failure finds it.
    session.failure = error;
  }
  notify_once(session, error);
}

// Notes an error but leaves the session alive. The first report is kept, and if it already
// notified, a later failure is recorded without a second call.
void relay_session_report(RelaySession& session, const AudioError& error) {
  {
    std::lock_guard guard(session.reported_lock);
    if (!session.reported_error) session.reported_error = error;
  }
  notify_once(session, error);
}

std::optional<AudioError> relay_session_reported_error(RelaySession& session) {
  std::lock_guard guard(session.reported_lock);
  return session.reported_error;
}

// The failure that ended the session comes before an error that was merely reported.
std::optional<AudioError> relay_session_recorded_failure(RelaySession& session) {
  {
    std::lock_guard guard(session.failure_lock);
    if (session.failure) return session.failure;
  }
  return relay_session_reported_error(session);
}

// An ordinary end: no reason is stored and nobody is notified.
void relay_session_close(RelaySession& session) {
  session.alive = false;
}

PlayerRelayLink& PlayerRelayLink::operator=(PlayerRelayLink&& other) noexcept {
  // Without this test, assigning a link to itself would close its own session. Otherwise the old
  // session is closed before the new one replaces it.
  if (this != &other) {
    close();
    bundle_ = std::move(other.bundle_);
    session_ = std::move(other.session_);
  }
  return *this;
}

void PlayerRelayLink::close() {
  if (session_) relay_session_close(*session_);
}

// Registering a name twice gives the same address, so a playlist that is rewritten again keeps its
// links stable.
RelayOutcome<RelayResource> relay_register_resources(RelaySession& session,
                                                     std::string_view project_id,
                                                     std::string_view name, std::uint16_t port) {
  if (auto failure = relay_session_status(session)) return *failure;
  if (project_id != session.project_id || !is_resource_name(name)) {
    return relay_access_expired_error();
  }
  std::string token;
  {
    std::lock_guard guard(session.resources_lock);
    const std::string key(name);
    if (const auto known = session.token_by_name.find(key); known != session.token_by_name.end()) {
      token = known->second;
    } else {
      // Applies to new names only; a known one still gets its address when the table is full.
      if (session.resources.size() >= max_resources) return relay_media_unavailable_error();
      // The extension is kept, so "seg_1.m4s" becomes a fresh id followed by ".m4s".
      // is_resource_name has already made sure that there is a dot to find.
      token = new_uuid_v7() + std::string(name.substr(name.rfind('.')));
      // The two maps mirror each other, token to name and name to token, and must change together
      // under the lock.
      session.resources.emplace(token, key);
      session.token_by_name.emplace(key, token);
    }
  }
  auto url = audio::relay_url(port, session.id, token);
  if (!url) return url.error();
  return std::move(*url);
}

// Returns the whole playlist or an error. Blank lines disappear, carriage returns are removed and
// each line kept ends with a newline, the last one included.
RelayOutcome<std::string> relay_rewrite_playlist(RelaySession& session, std::string_view playlist,
                                                 std::uint16_t port) {
  constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";
  while (playlist.starts_with(byte_order_mark)) playlist.remove_prefix(byte_order_mark.size());
  if (playlist.size() <= 6 || !playlist.starts_with("#EXTM3U")) {
    return relay_media_unavailable_error();
  }
  std::string out;
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    auto line = playlist.substr(0, end);
    // Steps past the newline, or to the end when the last line has none, so the loop always
    // finishes.
    playlist.remove_prefix(end == std::string_view::npos ? playlist.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::trim_unicode_space(line);
    if (line.empty()) continue;
    // Lines starting with # are tags, where only URI values change, so "#EXTINF:4," stays as it
    // is. Any other line is taken whole as a resource name, and one that is not a valid name ends
    // the rewrite with an error.
    auto rewritten = line.starts_with('#') ? rewrite_tag_line(session, line, port)
                                           : relayed_address(session, line, port);
    if (auto* error = std::get_if<AudioError>(&rewritten)) return *error;
    out += std::get<std::string>(rewritten);
    out += '\n';
  }
  return out;
}

}  // namespace velmiran

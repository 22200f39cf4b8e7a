/*
 * Answers loopback requests for cloud media by fetching each resource upstream, and fetches
 * download segments ahead on background threads. A request goes from session lookup to token
 * lookup, then to a playlist that is read whole, rewritten and cached, or to a body streamed as it
 * arrives. Both paths, and the prefetch threads, get their upstream answer from one retry loop,
 * and streamed and prefetched bodies share one resuming reader. Prefetch threads and the sender
 * meet in one locked state: segments have to be queued first, may then be looked at, and are sent
 * once. Failures are recorded on the session, which callers consult afterwards.
 */
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <thread>

#include "audio_bridge/relay/relay.hpp"
#include "audio_bridge/relay/upstream.hpp"
#include "log/file.hpp"
#include "log/utf8.hpp"
#include "platform/join_text.hpp"
#include "platform/unicode_space.hpp"

// The relay route: each request runs on a connection thread of the media server and blocks on
// its upstream fetch, within its own deadline. Locks are held for lookups and inserts only.

namespace velmiran {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Applies to one playlist, 1 MiB, checked against the declared length and again while the body is
// read.
constexpr std::uint64_t max_playlist_bytes = 1 << 20;
// Total rewritten text one session keeps, 32 MiB. Past it playlists are still answered, but are
// fetched again at each request.
constexpr std::uint64_t max_cached_playlist_bytes = 32 << 20;
// With the default 250 ms base the delays run 250, 500, 1000, 2000 and 4000 ms, so the cap is
// reached just before the sixth and last attempt.
constexpr milliseconds max_retry_delay{4'000};
// Bounds the attempts for one upstream head, and separately the number of times a playlist body is
// read again.
constexpr int max_attempts = 6;
// Counted over the whole body: chunks that arrive after a resumption do not reset the count.
constexpr unsigned max_resumes = 3;
constexpr milliseconds head_wait_step{100};

// The session ended or there is no token. Nothing is reported for it, unlike `Failed`, because it
// is not a media error.
struct Stopped {};
struct RangeNotSatisfiable {};
// Carries two answers: `error` is recorded on the session, `status` is what the local client
// receives.
struct Failed {
  AudioError error;
  int status;
};
using FetchError = std::variant<Stopped, RangeNotSatisfiable, Failed>;
using Fetched = std::variant<std::unique_ptr<UpstreamTransfer>, FetchError>;

// Why the last upstream attempt failed.
struct AttemptFailure {
  // The kind picks the delay and the final error: `token_replaced` retries at once, `status` ends
  // as server unavailable with 502, and the others end as not responding with 504.
  enum class Kind { status, network, timeout, token_replaced } kind;
  std::string text;  // as the log shows it
};

// Relay log lines are warnings; nothing is formatted when warnings are not written.
template <class... Parts>
void warn(const Parts&... parts) {
  if (log::enabled(log::Level::warn, relay_log_target)) {
    log::warn(relay_log_target, join_text("[native-audio] relais : ", parts...));
  }
}

std::int64_t whole_milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<milliseconds>(duration).count();
}

// `upstream` is the status received and is only logged; `local` is the one the client gets. An
// upstream 403, for example, becomes a local 502.
Failed status_failure(std::string_view name, int upstream, int local, AudioError error) {
  warn(name, " : HTTP ", upstream, ", ", error.message);
  return Failed{std::move(error), local};
}

// The name is appended as it stands, without escaping or a separator, which is why a session's own
// folder address has to end in "/".
std::string upstream_url(const MediaRelay& relay, const RelaySession& session,
                         std::string_view name) {
  if (session.upstream) return join_text(session.upstream->folder_url, name);
  return join_text(relay.web_origin, "/api/v1/projects/", session.project_id, "/media/proxy/",
                   session.bundle_id, "/", name);
}

// The whole text must be a number that fits 64 bits: "+42" gives 42, while "", "+", "-1", "42 "
// and an overflowing value give nothing. The plus is removed by hand because `from_chars` does not
// accept one.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A missing and an unreadable header give the same result, nothing, so callers treat both as an
// unknown length.
std::optional<std::uint64_t> content_length(const UpstreamTransfer& transfer) {
  const auto* value = transfer.header("Content-Length");
  return value ? parse_unsigned(*value) : std::nullopt;
}

// One upstream resource, retried with back-off inside `deadline`.
Fetched fetch_upstream(MediaRelay& relay, RelaySession& session, const std::string& name,
                       const std::optional<std::string>& range, Clock::time_point deadline) {
  // Success hands back the transfer with just its head received; reading the body, and limiting
  // the time that takes, is left to the caller.
  const auto& timings = relay.timings;
  std::optional<AttemptFailure> last;
  for (int attempts = 1;; ++attempts) {
    // Checked at the start of each attempt, so a session that ended during the back-off sleep
    // sends no further request.
    if (relay_session_status(session)) return Stopped{};
    // Read again for each attempt, so a sign-in renewed between two attempts is used by the next
    // one.
    const auto token =
        session.upstream ? session.upstream->bearer_token : relay_current_token(relay);
    if (!token) return Stopped{};
    auto transfer = std::make_unique<UpstreamTransfer>(UpstreamTransfer::Request{
        upstream_url(relay, session, name), *token, range, timings.connect_timeout});
    // Clamped to zero when the deadline has passed: the wait loop is then skipped and the attempt
    // counts as a timeout.
    const auto wait =
        std::max(Clock::duration::zero(),
                 std::min<Clock::duration>(timings.response_timeout, deadline - Clock::now()));
    const auto head_deadline = Clock::now() + wait;
    // Waited for in short steps, so that the session's end stops the wait.
    auto step = UpstreamTransfer::Step::timeout;
    while (step == UpstreamTransfer::Step::timeout && Clock::now() < head_deadline) {
      step = transfer->wait_head(std::min(head_deadline, Clock::now() + head_wait_step));
      if (relay_session_status(session)) return Stopped{};
    }
    if (step == UpstreamTransfer::Step::timeout) {
      last = {AttemptFailure::Kind::timeout,
              join_text("pas de réponse en ", whole_milliseconds(wait), " ms")};
    } else if (step == UpstreamTransfer::Step::failed) {
      last = {AttemptFailure::Kind::network, transfer->failure_text()};
    } else {
      if (relay_session_status(session)) return Stopped{};
      const int status = transfer->status();
      if (status >= 200 && status <= 299) return transfer;
      if (status == 401) {
        // A 401 ends the session only when the token it refused is still the current one. If a
        // sign-in replaced the token while the request was under way, the new one deserves an
        // attempt. A session with its own upstream has a fixed token, so there a 401 is final.
        const auto current =
            session.upstream ? session.upstream->bearer_token : relay_current_token(relay);
        if (!current || *current == *token) {
          warn(name, " : HTTP 401, session expirée, accès révoqué");
          relay_session_fail(session, relay_access_expired_error());
          return Stopped{};
        }
        last = {AttemptFailure::Kind::token_replaced, "HTTP 401 pour un jeton remplacé"};
      } else if (status == 404 || status == 410) {
        // Gone resources are not retried, and the client gets the upstream's own status, 404 or
        // 410, with the replaced error.
        return status_failure(name, status, status, relay_replaced_error());
      } else if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
        // These statuses may pass with time, so they go on to the back-off below; the remaining
        // ones fail at once.
        last = {AttemptFailure::Kind::status, join_text("HTTP ", status)};
      } else if (status == 416) {
        return RangeNotSatisfiable{};
      } else {
        return status_failure(name, status, 502, relay_media_unavailable_error());
      }
    }
    // `last` is set here, as each branch above either sets it or returns. A replaced token skips
    // the delay but still uses up one of the attempts.
    const auto delay =
        last->kind == AttemptFailure::Kind::token_replaced
            ? milliseconds{0}
            : std::min(timings.retry_base * (1 << std::min(attempts - 1, 5)), max_retry_delay);
    // Gives up when the next attempt could not start before the deadline. With the default 20 s
    // deadline and 10 s response timeout, a silent upstream gets two attempts: the first ends at
    // 10 s, the second starts at 10.25 s and waits the 9.75 s left.
    if (attempts >= max_attempts || Clock::now() + delay >= deadline) {
      warn(name, " : ", last->text, ", abandon après ", attempts, " essai(s)");
      if (last->kind == AttemptFailure::Kind::status) {
        return Failed{relay_server_unavailable_error(), 502};
      }
      return Failed{relay_not_responding_error(), 504};
    }
    warn(name, " : ", last->text, ", essai ", attempts + 1, " dans ", delay.count(), " ms");
    std::this_thread::sleep_for(delay);
  }
}

// The one place where a fetch error becomes a local answer. Only `Failed` is reported to the
// session; a stopped session gives 401 and an unsatisfiable range 416 without a record.
HttpResponse fetch_error_response(RelaySession& session, const FetchError& error) {
  if (std::holds_alternative<Stopped>(error)) return empty_response(401);
  if (std::holds_alternative<RangeNotSatisfiable>(error)) return empty_response(416);
  const auto& failed = std::get<Failed>(error);
  relay_session_report(session, failed.error);
  return empty_response(failed.status);
}

// For failures found after the upstream head arrived, such as a bad playlist; goes through the
// same path so that they are reported too.
HttpResponse failed_response(RelaySession& session, AudioError error, int status) {
  return fetch_error_response(session, Failed{std::move(error), status});
}

// The body holds addresses made for this session and this server port, hence "no-store".
HttpResponse playlist_response(std::string body) {
  HttpResponse response{.status = 200, .body = std::move(body)};
  response.set_header("Content-Type", "application/vnd.apple.mpegurl");
  response.set_header("Cache-Control", "no-store");
  return response;
}

// `failed` may be read again by the caller; `too_large` is final, since another attempt would meet
// the same limit.
enum class BodyRead { complete, too_large, failed };

// Reads a playlist body whole; `reason` says why it failed.
BodyRead read_playlist(UpstreamTransfer& transfer, Clock::time_point deadline, std::string& body,
                       std::string& reason) {
  // A declared length over the limit is refused before any of the body is read.
  if (const auto length = content_length(transfer); length && *length > max_playlist_bytes) {
    return BodyRead::too_large;
  }
  while (true) {
    auto chunk = transfer.next_chunk(deadline);
    switch (chunk.kind) {
      case UpstreamTransfer::Chunk::Kind::data:
        // Covers bodies with no declared length. Checked before the append, so `body` stays within
        // the limit: 1,048,000 bytes held and a chunk of 1,000 would pass 1,048,576 and is
        // refused.
        if (body.size() + chunk.bytes.size() > max_playlist_bytes) return BodyRead::too_large;
        body += chunk.bytes;
        break;
      case UpstreamTransfer::Chunk::Kind::end:
        return BodyRead::complete;
      case UpstreamTransfer::Chunk::Kind::timeout:
        reason = "réception trop lente";
        return BodyRead::failed;
      case UpstreamTransfer::Chunk::Kind::failed:
        reason = transfer.failure_text();
        return BodyRead::failed;
    }
  }
}

// The text is checked as UTF-8 before it is parsed; invalid bytes give the media-unavailable
// error.
RelayOutcome<std::string> rewritten_playlist(RelaySession& session, const std::string& bytes,
                                             std::uint16_t port) {
  if (!log::is_valid_utf8(bytes)) return relay_media_unavailable_error();
  return relay_rewrite_playlist(session, bytes, port);
}

// Two requests may fetch the same playlist at once, since no lock is held during a fetch. The
// first to arrive here is kept, and skipping the second keeps `playlist_bytes` equal to the sizes
// stored.
void cache_playlist(RelaySession& session, const std::string& name, const std::string& text) {
  std::lock_guard guard(session.playlists_lock);
  if (session.playlists.contains(name) ||
      session.playlist_bytes + text.size() > max_cached_playlist_bytes) {
    return;
  }
  session.playlists.emplace(name, text);
  session.playlist_bytes += text.size();
}

// A playlist's text as the upstream wrote it, or the local answer of its failure.
std::variant<std::string, HttpResponse> fetch_playlist(MediaRelay& relay, RelaySession& session,
                                                       const std::string& name,
                                                       Clock::time_point deadline) {
  std::string body;
  // Each turn may itself retry the head several times, but all turns share the one `deadline`,
  // which bounds the total.
  for (int attempts = 1;; ++attempts) {
    auto fetched = fetch_upstream(relay, session, name, std::nullopt, deadline);
    if (auto* error = std::get_if<FetchError>(&fetched))
      return fetch_error_response(session, *error);
    // A playlist is read again from its start rather than resumed, so the partial text must go
    // first.
    body.clear();
    std::string reason;
    const auto read = read_playlist(*std::get<0>(fetched), deadline, body, reason);
    if (read == BodyRead::complete) break;
    if (read == BodyRead::too_large) {
      warn(name, " : playlist trop grande");
      return failed_response(session, relay_media_unavailable_error(), 502);
    }
    // Looked at before blaming the upstream, so that a session closed during the read answers 401
    // and reports no error.
    if (relay_session_status(session)) return empty_response(401);
    if (attempts >= max_attempts || Clock::now() >= deadline) {
      warn(name, " : ", reason, ", abandon");
      return failed_response(session, relay_not_responding_error(), 504);
    }
    warn(name, " : ", reason, ", nouvel essai");
  }
  // The session may have ended while the last chunks came in; its text is then dropped.
  if (relay_session_status(session)) return empty_response(401);
  return body;
}

HttpResponse answer_playlist(MediaRelay& relay, std::uint16_t port, RelaySession& session,
                             const std::string& name, Clock::time_point deadline) {
  {
    // The lock covers the lookup and the copy only and is released before the fetch, which can
    // block until the deadline.
    std::lock_guard guard(session.playlists_lock);
    if (const auto cached = session.playlists.find(name); cached != session.playlists.end()) {
      return playlist_response(cached->second);
    }
  }
  auto body = fetch_playlist(relay, session, name, deadline);
  if (auto* failed = std::get_if<HttpResponse>(&body)) return std::move(*failed);
  auto text = rewritten_playlist(session, std::get<std::string>(body), port);
  if (std::holds_alternative<AudioError>(text)) {
    warn(name, " : playlist invalide");
    return failed_response(session, relay_media_unavailable_error(), 502);
  }
  cache_playlist(session, name, std::get<std::string>(text));
  return playlist_response(std::move(std::get<std::string>(text)));
}

// One streamed body, resumed by byte ranges when the upstream breaks off.
struct RelayBodyState {
  // Stays false when the position of the bytes in the resource is unknown; a break then truncates
  // the answer.
  bool resumable = false;
  std::uint64_t offset = 0;          // absolute position of the next byte
  // Absent when the upstream gave no usable length; a resumption then asks for an open range.
  std::optional<std::uint64_t> end;  // last byte, inclusive
  std::unique_ptr<UpstreamTransfer> upstream;
  std::string resource_name;
  std::shared_ptr<MediaRelay> relay;
  std::shared_ptr<RelaySession> session;
  unsigned resumes = 0;
};

// The upstream can no longer continue at the byte needed, so the session records the media as
// unavailable and the caller ends the body.
void refuse_resumption(RelayBodyState& state, int status) {
  warn(state.resource_name, " : reprise refusée (HTTP ", status, ")");
  relay_session_report(*state.session, relay_media_unavailable_error());
}

// After a stalled or broken upstream: true when reading can go on (or everything was sent,
// `finished`), false when the body ends with an error.
bool resume_body(RelayBodyState& state, const std::string& reason, Clock::time_point deadline,
                 bool& finished) {
  auto& session = *state.session;
  if (relay_session_status(session)) return false;
  if (!state.resumable || state.resumes == max_resumes) {
    warn(state.resource_name, " : ", reason, ", réponse tronquée");
    relay_session_report(session, relay_not_responding_error());
    return false;
  }
  // The break came after the last byte, so nothing is missing: with a length of 1000, `end` is 999
  // and `offset` is 1000. Asking for "bytes=1000-999" would make no sense.
  if (state.end && state.offset > *state.end) {
    finished = true;
    return true;
  }
  state.resumes += 1;
  warn(state.resource_name, " : ", reason, " à l’octet ", state.offset, ", reprise");
  // At offset 300 of a 1000-byte body this asks for "bytes=300-999", or "bytes=300-" when the end
  // is unknown.
  const auto range = state.end ? join_text("bytes=", state.offset, "-", *state.end)
                               : join_text("bytes=", state.offset, "-");
  auto fetched = fetch_upstream(*state.relay, session, state.resource_name, range, deadline);
  if (auto* error = std::get_if<FetchError>(&fetched)) {
    if (std::holds_alternative<RangeNotSatisfiable>(*error)) {
      refuse_resumption(state, 416);
    } else if (const auto* failed = std::get_if<Failed>(error)) {
      relay_session_report(session, failed->error);
    }
    return false;
  }
  auto& upstream = std::get<0>(fetched);
  const auto* range_value = upstream->header("Content-Range");
  const auto resumed = range_value ? parse_content_range(*range_value) : std::nullopt;
  // Only a partial answer that starts exactly at `offset` can be joined to what was already passed
  // on. A plain 200 would start again at byte 0 and repeat bytes in the middle of the media.
  if (upstream->status() != 206 || !resumed || resumed->first != state.offset) {
    refuse_resumption(state, upstream->status());
    return false;
  }
  // `offset` and `end` stay as they are: they describe the resource, not one transfer.
  state.upstream = std::move(upstream);
  return true;
}

// Takes each chunk of an upstream body, its own from then on; false stops the reading.
using ChunkTaker = std::function<bool(std::string&& chunk)>;

// Passes the body on chunk by chunk; false breaks the local answer off ("relais interrompu").
bool relay_stream_body(RelayBodyState& state, const ChunkTaker& take) {
  const auto& timings = state.relay->timings;
  // One step runs from a chunk to the next, resumptions included. By default, 10 s of silence
  // leaves the resumption 10 s to get both its answer and its first chunk.
  auto step_deadline = Clock::now() + timings.request_deadline;
  while (true) {
    const auto wait =
        std::min<Clock::duration>(timings.chunk_timeout, step_deadline - Clock::now());
    auto chunk = state.upstream->next_chunk(Clock::now() + wait);
    std::string reason;
    switch (chunk.kind) {
      case UpstreamTransfer::Chunk::Kind::data:
        // A chunk that arrives after the session ended is not passed on.
        if (relay_session_status(*state.session)) return false;
        // Advanced before the chunk is handed over; a taker that refuses ends the body, so the
        // position needs no correction.
        if (state.resumable) state.offset += chunk.bytes.size();
        if (!take(std::move(chunk.bytes))) return false;
        step_deadline = Clock::now() + timings.request_deadline;
        continue;
      case UpstreamTransfer::Chunk::Kind::end:
        return true;
      case UpstreamTransfer::Chunk::Kind::timeout:
        reason = join_text("aucune donnée depuis ", whole_milliseconds(wait), " ms");
        break;
      case UpstreamTransfer::Chunk::Kind::failed:
        reason = state.upstream->failure_text();
        break;
    }
    bool finished = false;
    if (!resume_body(state, reason, step_deadline, finished)) return false;
    if (finished) return true;
  }
}

// The reading state of an upstream answer's body, resumable when its status and head allow.
std::shared_ptr<RelayBodyState> body_state(const std::shared_ptr<MediaRelay>& relay,
                                           const std::shared_ptr<RelaySession>& session,
                                           const std::string& name,
                                           std::unique_ptr<UpstreamTransfer> upstream) {
  auto state = std::make_shared<RelayBodyState>();
  state->upstream = std::move(upstream);
  state->resource_name = name;
  state->relay = relay;
  state->session = session;
  const int status = state->upstream->status();
  // A 206 can be resumed only if its Content-Range tells where it starts; without one the bytes
  // cannot be placed.
  if (status == 206) {
    const auto* value = state->upstream->header("Content-Range");
    if (const auto span = value ? parse_content_range(*value) : std::nullopt) {
      state->resumable = true;
      state->offset = span->first;
      state->end = span->second;
    }
  } else if (status == 200) {
    state->resumable = true;
    // A length of zero has no last byte, and subtracting one from it would wrap to a huge value.
    if (const auto length = content_length(*state->upstream); length && *length >= 1) {
      state->end = *length - 1;
    }
  }
  return state;
}

}  // namespace

// Guarded by `lock`.
struct RelayPrefetch {
  // Goes from `queued` to `receiving`, then `done` or `failed`. `head` and `served` are kept apart
  // from the stage because sending starts while the segment is still being received.
  struct Segment {
    enum class Stage { queued, receiving, done, failed } stage = Stage::queued;
    bool head = false;               // the upstream answered with a success
    std::deque<std::string> chunks;  // received, not yet sent
    std::uint64_t held = 0;          // bytes in `chunks`
    bool served = false;             // sent whole once
  };

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> queue;  // names not yet taken, in playlist order
  std::unordered_map<std::string, std::shared_ptr<Segment>> segments;
  // Raised when a thread takes a segment, and lowered once for it, either on failure or when it
  // has been sent whole.
  std::size_t unserved = 0;  // segments taken, not failed, not yet sent whole
  unsigned fetchers = 0;
  std::uint64_t held = 0;  // bytes received and not yet sent, all segments together
  // The segment being sent or looked at: its fetch goes on whatever the others hold.
  std::shared_ptr<Segment> wanted;
};

std::shared_ptr<RelayPrefetch> relay_make_prefetch() {
  return std::make_shared<RelayPrefetch>();
}

namespace {

using Segment = RelayPrefetch::Segment;

// Number of fetching threads one prefetch starts.
constexpr unsigned prefetch_connections = 3;
// With six segments taken and unsent, the seventh waits until one is sent whole or fails.
constexpr std::size_t prefetch_ahead = 6;  // segments fetched before they are sent

// Waits on the prefetch's changes for `done`, looking again now and then: a session's end is
// not announced there.
template <class Done>
void wait_until(RelayPrefetch& prefetch, std::unique_lock<std::mutex>& guard, Done done) {
  while (!done()) prefetch.changed.wait_for(guard, milliseconds{200});
}

// A failure drops the bytes not yet sent and takes them off the shared total, so other fetches
// blocked on the bound can go on. The place in `unserved` is given back as well, while a finished
// segment keeps it until sent.
void finish_segment(RelayPrefetch& prefetch, Segment& segment, Segment::Stage stage) {
  std::lock_guard guard(prefetch.lock);
  segment.stage = stage;
  if (stage == Segment::Stage::failed) {
    prefetch.unserved -= 1;
    prefetch.held -= segment.held;
    segment.held = 0;
    segment.chunks.clear();
  }
  prefetch.changed.notify_all();
}

// Keeps the bytes of `segment` for its sending once fewer than the bound are held: the wanted
// segment's own bytes, which its sending takes, or else all segments' bytes.
bool hold_chunk(const MediaRelay& relay, const RelaySession& session, RelayPrefetch& prefetch,
                Segment& segment, std::string&& chunk) {
  std::unique_lock guard(prefetch.lock);
  wait_until(prefetch, guard, [&] {
    // Without this exception the relay could lock up: later segments could fill the bound while
    // the one being sent waits for bytes, and nothing would then be drained. The bound is tested
    // before the chunk is added, so the total may pass it by a chunk.
    const bool wanted = prefetch.wanted.get() == &segment;
    return !session.alive ||
           (wanted ? segment.held : prefetch.held) < relay.timings.prefetch_held_bytes;
  });
  if (!session.alive) return false;
  segment.held += chunk.size();
  prefetch.held += chunk.size();
  segment.chunks.push_back(std::move(chunk));
  prefetch.changed.notify_all();
  return true;
}

void fetch_segment(const std::shared_ptr<MediaRelay>& relay,
                   const std::shared_ptr<RelaySession>& session, RelayPrefetch& prefetch,
                   const std::string& name, Segment& segment) {
  auto fetched = fetch_upstream(*relay, *session, name, std::nullopt,
                                Clock::now() + relay->timings.request_deadline);
  if (auto* error = std::get_if<FetchError>(&fetched)) {
    if (const auto* failed = std::get_if<Failed>(error)) {
      // The sender just gets false; the reason is kept on the session.
      relay_session_report(*session, failed->error);
    }
    return finish_segment(prefetch, segment, Segment::Stage::failed);
  }
  const auto state = body_state(relay, session, name, std::move(std::get<0>(fetched)));
  {
    std::lock_guard guard(prefetch.lock);
    // Announced before the body is read, which lets the sender start on the first chunk instead of
    // waiting for the whole segment.
    segment.head = true;
    prefetch.changed.notify_all();
  }
  // Blocking in `hold_chunk` stops the reading of the upstream, which is how the memory bound
  // slows the download.
  const bool whole = relay_stream_body(*state, [&](std::string&& chunk) {
    return hold_chunk(*relay, *session, prefetch, segment, std::move(chunk));
  });
  finish_segment(prefetch, segment, whole ? Segment::Stage::done : Segment::Stage::failed);
}

// One fetching thread: takes the next queued segment while fewer than `prefetch_ahead` wait
// to be sent, until the session ends.
void fetch_segments(std::shared_ptr<MediaRelay> relay, std::shared_ptr<RelaySession> session,
                    std::shared_ptr<RelayPrefetch> prefetch) {
  while (true) {
    std::string name;
    std::shared_ptr<Segment> segment;
    {
      std::unique_lock guard(prefetch->lock);
      // The wait ends after 200 ms even without a change, so that the thread sees the session's
      // end; the conditions are therefore tested again below.
      prefetch->changed.wait_for(guard, milliseconds{200}, [&] {
        return !prefetch->queue.empty() && prefetch->unserved < prefetch_ahead;
      });
      if (!session->alive) return;
      if (prefetch->queue.empty() || prefetch->unserved >= prefetch_ahead) continue;
      name = prefetch->queue.front();
      prefetch->queue.pop_front();
      // Names enter the queue together with their entry in `segments`, so the lookup succeeds.
      segment = prefetch->segments.at(name);
      segment->stage = Segment::Stage::receiving;
      prefetch->unserved += 1;
    }
    fetch_segment(relay, session, *prefetch, name, *segment);
  }
}

// Sends a fetched-ahead segment as its bytes arrive, once.
bool send_prefetched(RelaySession& session, RelayPrefetch& prefetch,
                     const std::shared_ptr<Segment>& segment, const BodyWriter& write) {
  std::unique_lock guard(prefetch.lock);
  // Set before waiting, and announced, because the segment's own fetch may be blocked on the
  // shared bound.
  prefetch.wanted = segment;
  prefetch.changed.notify_all();
  wait_until(prefetch, guard, [&] {
    return segment->head || segment->stage == Segment::Stage::failed || !session.alive;
  });
  // A segment sent whole has no bytes left, so a second call returns false.
  if (!segment->head || !session.alive || segment->served) return false;
  while (true) {
    wait_until(prefetch, guard, [&] {
      return !segment->chunks.empty() || segment->stage != Segment::Stage::receiving ||
             !session.alive;
    });
    if (!session.alive) return false;
    if (segment->chunks.empty()) {
      // No chunk left and not `done` means the fetch failed midway: what was written so far is
      // incomplete.
      if (segment->stage != Segment::Stage::done) return false;
      segment->served = true;
      prefetch.unserved -= 1;
      prefetch.changed.notify_all();
      return true;
    }
    const auto chunk = std::move(segment->chunks.front());
    segment->chunks.pop_front();
    // The bytes leave the count before they are written, so a blocked fetch can refill while the
    // write is under way.
    segment->held -= chunk.size();
    prefetch.held -= chunk.size();
    prefetch.changed.notify_all();
    // The write may block on the receiver; holding the lock would stop the fetching threads
    // meanwhile.
    guard.unlock();
    if (!write(chunk)) return false;
    guard.lock();
  }
}

HttpResponse answer_streamed(const std::shared_ptr<MediaRelay>& relay,
                             const std::shared_ptr<RelaySession>& session, const std::string& name,
                             const HttpRequest& request, Clock::time_point deadline) {
  std::optional<std::string> range;
  // The client's range goes upstream unchanged, and the answer's status and Content-Range come
  // back with it.
  if (const auto* value = request.header("Range")) range = *value;
  auto fetched = fetch_upstream(*relay, *session, name, range, deadline);
  if (auto* error = std::get_if<FetchError>(&fetched))
    return fetch_error_response(*session, *error);
  const auto state = body_state(relay, session, name, std::move(std::get<0>(fetched)));
  auto& upstream = *state->upstream;
  const int status = upstream.status();
  const auto length = content_length(upstream);
  HttpResponse response{.status = status};
  for (const auto name : {"Content-Type", "Content-Range", "Accept-Ranges"}) {
    if (const auto* value = upstream.header(name)) response.set_header(name, *value);
  }
  response.set_header("Cache-Control", "no-store");
  // With an unknown length, closing the connection is what marks the end of the body.
  if (length) {
    response.stream_length = *length;
  } else {
    response.stream_until_close = true;
  }
  // The closure owns `state`, and through it the transfer, the session and the relay, so they
  // outlive this function until the body is written. `deadline` covers the head only; the body has
  // its own step deadlines.
  response.stream = [state](const BodyWriter& write) {
    return relay_stream_body(*state, [&write](std::string&& chunk) { return write(chunk); });
  };
  return response;
}

// The table holds weak references: a session whose opener has let go gives null, as an unknown one
// does.
std::shared_ptr<RelaySession> live_session(MediaRelay& relay, std::string_view id) {
  std::lock_guard guard(relay.lock);
  const auto entry = relay.sessions.find(std::string(id));
  return entry == relay.sessions.end() ? nullptr : entry->second.lock();
}

// Requests carry a token, not an upstream name; a token that is not in the table leads to a 404.
std::optional<std::string> resource_name(RelaySession& session, std::string_view token) {
  std::lock_guard guard(session.resources_lock);
  const auto entry = session.resources.find(std::string(token));
  if (entry == session.resources.end()) return std::nullopt;
  return entry->second;
}

}  // namespace

RelayOutcome<std::string> relay_fetch_playlist(const std::shared_ptr<MediaRelay>& relay,
                                               const std::shared_ptr<RelaySession>& session,
                                               const std::string& name, std::uint16_t port) {
  auto body =
      fetch_playlist(*relay, *session, name, Clock::now() + relay->timings.request_deadline);
  if (std::holds_alternative<HttpResponse>(body)) {
    // The local HTTP answer is of no use to this caller, so the error is taken from the session's
    // record; the fallback covers a failure that left none.
    return relay_session_recorded_failure(*session).value_or(relay_not_responding_error());
  }
  auto& text = std::get<std::string>(body);
  // The rewrite checks every name the playlist gives.
  if (!log::is_valid_utf8(text) ||
      std::holds_alternative<AudioError>(relay_rewrite_playlist(*session, text, port))) {
    warn(name, " : playlist invalide");
    relay_session_report(*session, relay_media_unavailable_error());
    return relay_media_unavailable_error();
  }
  // The rewritten text is discarded: the call above served to check and register the names.
  return std::move(text);
}

void relay_prefetch_segments(const std::shared_ptr<MediaRelay>& relay,
                             const std::shared_ptr<RelaySession>& session,
                             std::string_view playlist) {
  if (!session->upstream || !session->upstream->prefetch) return;
  auto& prefetch = session->upstream->prefetch;
  std::lock_guard guard(prefetch->lock);
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    auto line = platform::trim_unicode_space(playlist.substr(0, end));
    playlist.remove_prefix(end == std::string_view::npos ? playlist.size() : end + 1);
    // Skips blank lines, tags and nested playlists. From "#EXTM3U", "a.ts", "b.m3u8" and "b.ts",
    // the names "a.ts" and "b.ts" are queued.
    if (line.empty() || line.starts_with('#') || line.ends_with(".m3u8")) continue;
    const std::string name(line);
    // A name already known is not queued again, whether repeated in this playlist or given by an
    // earlier call.
    if (prefetch->segments.contains(name)) continue;
    prefetch->segments.emplace(name, std::make_shared<Segment>());
    prefetch->queue.push_back(name);
  }
  // Later calls add to the queue but start no further threads. The threads are detached and hold
  // their own references to the relay, session and prefetch.
  for (; prefetch->fetchers < prefetch_connections; ++prefetch->fetchers) {
    std::thread(fetch_segments, relay, session, prefetch).detach();
  }
  prefetch->changed.notify_all();
}

bool relay_send_prefetched(RelaySession& session, const std::string& name,
                           const BodyWriter& write) {
  if (!session.upstream || !session.upstream->prefetch) return false;
  auto& prefetch = *session.upstream->prefetch;
  std::shared_ptr<Segment> segment;
  {
    std::lock_guard guard(prefetch.lock);
    const auto found = prefetch.segments.find(name);
    if (found == prefetch.segments.end()) return false;
    segment = found->second;
  }
  return send_prefetched(session, prefetch, segment, write);
}

std::optional<std::string> relay_peek_prefetched(RelaySession& session, const std::string& name,
                                                 std::size_t bytes) {
  if (!session.upstream || !session.upstream->prefetch) return std::nullopt;
  auto& prefetch = *session.upstream->prefetch;
  std::unique_lock guard(prefetch.lock);
  const auto found = prefetch.segments.find(name);
  if (found == prefetch.segments.end()) return std::nullopt;
  const auto segment = found->second;
  // Marks the segment as wanted for the same reason as sending does: its fetch must go on even
  // when the others have filled the bound.
  prefetch.wanted = segment;
  prefetch.changed.notify_all();
  wait_until(prefetch, guard, [&] {
    return segment->held >= bytes || segment->stage == Segment::Stage::done ||
           segment->stage == Segment::Stage::failed || !session.alive;
  });
  if (!session.alive || segment->stage == Segment::Stage::failed || segment->served) {
    return std::nullopt;
  }
  std::string head;
  // Copies without removing, so the sending still passes on the same bytes. Sending takes chunks
  // away, so a look has to come before it. For 8 bytes over chunks of 5 and 10, it takes 5, then
  // 3.
  for (const auto& chunk : segment->chunks) {
    if (head.size() >= bytes) break;
    head.append(chunk, 0, bytes - head.size());
  }
  return head;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_content_range(std::string_view value) {
  if (!is_visible_ascii(value) || !value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto span = value.substr(0, value.find('/'));
  const auto dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_unsigned(span.substr(0, dash));
  const auto end = parse_unsigned(span.substr(dash + 1));
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

HttpResponse relay_handle_request(const std::shared_ptr<MediaRelay>& relay, std::uint16_t port,
                                  std::string_view session_id, std::string_view resource,
                                  const HttpRequest& request) {
  const auto session = live_session(*relay, session_id);
  // An unknown session or resource answers 404, a known session that has ended 403, and one that
  // ends during the fetch 401.
  if (!session) return empty_response(404);
  if (relay_session_status(*session)) return empty_response(403);
  const auto name = resource_name(*session, resource);
  if (!name) return empty_response(404);
  const auto deadline = Clock::now() + relay->timings.request_deadline;
  // The upstream name, not the token in the address, decides between a rewritten playlist and a
  // streamed body.
  if (name->ends_with(".m3u8")) return answer_playlist(*relay, port, *session, *name, deadline);
  return answer_streamed(relay, session, *name, request, deadline);
}

}  // namespace velmiran

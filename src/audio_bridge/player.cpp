/*
 * Opens, commands, polls and closes the single audio player, which lives in one optional slot
 * guarded by a lock. An open resolves the tools, takes the lock, claims the slot, probes the file,
 * starts a session and stores it last. Polls read the snapshot under the lock and log what
 * happened to the stream since the previous log, while commands only borrow the session under the
 * lock and run outside it. The atomics of `PlayerLogState` keep repeated or concurrent calls from
 * writing the same event twice.
 */
#include "audio_bridge/player.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "audio_bridge/output.hpp"
#include "audio_bridge/probe.hpp"
#include "audio_bridge/records.hpp"
#include "log/file.hpp"
#include "log/utf8.hpp"
#include "platform/join_text.hpp"
#include "platform/uuid_v7.hpp"

namespace velmiran {
namespace {

using std::chrono::nanoseconds;

// Up to and including this gap a player counts as in use, and another open is refused. A longer
// gap lets an open replace it.
constexpr nanoseconds live_poll_gap = std::chrono::seconds(10);
// Above this gap a late poll is worth a warning, though the player keeps its slot.
constexpr nanoseconds quiet_poll_gap = std::chrono::seconds(3);

// Player log lines are warnings; nothing is formatted when warnings are not written.
template <class... Parts>
void warn(const Parts&... parts) {
  if (log::enabled(log::Level::warn, playback_log_target)) {
    log::warn(playback_log_target, join_text(parts...));
  }
}

std::string one_decimal(nanoseconds gap) {
  // A 64-bit count of nanoseconds is at most about 9.2 billion seconds, so the text needs 13
  // characters at most and fits.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(gap).count());
  return text;
}

// "12.3 s (horloge système : 12.3 s)": monotonic, then wall-clock gap.
std::string gap_text(const std::pair<nanoseconds, nanoseconds>& gap) {
  return join_text(one_decimal(gap.first), " s (horloge système : ", one_decimal(gap.second),
                   " s)");
}

std::string_view code_name(const AudioError& error) {
  return audio_error_code_text(error.code);
}

void log_session_stopped(PlayerLogState& log_state, std::string_view id, const AudioError& error) {
  // `exchange` returns the earlier value, so of several callers just the first one logs. A failed
  // session can be reported by a poll, a refused command and the close, all sharing this flag.
  if (log_state.stopped_logged.exchange(true)) return;
  warn("[native-audio] lecteur ", id, " arrêté sur une erreur (", code_name(error),
       ") : ", error.message);
}

std::string_view incident_cause(std::uint8_t cause) {
  switch (cause) {
    case 1:
      return "un changement de fréquence, de format ou de sortie par défaut du système";
    case 2:
      return "une erreur du pilote";
    // Causes other than 1 and 2 end up here, not just one particular value.
    default:
      return "la déconnexion de la sortie par défaut";
  }
}

// The shortest text that reads back as `value`, as debug texts write numbers: "3.0", "0.1",
// "1e-7", "1.5e16", "NaN", "-inf". A float stays a float: 0.1f is "0.1".
template <class Float>
std::string number(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const Float magnitude = std::fabs(value);
  // Plain notation covers zero and magnitudes from 1e-4 up to, but not including, 1e16. This also
  // bounds the length of the fixed text, which keeps it well within the buffer.
  const bool scientific = magnitude != 0 && (magnitude < Float(1e-4) || magnitude >= Float(1e16));
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    scientific ? std::chars_format::scientific : std::chars_format::fixed)
          .ptr;
  std::string text(buffer, end);
  // `to_chars` writes a whole number without a point, so 3.0 arrives as "3" and gets its ".0"
  // here, while 0.1 stays as it is.
  if (!scientific) return text.find('.') == std::string::npos ? text + ".0" : text;
  // "1e-07" → "1e-7", "1.5e+16" → "1.5e16"
  const auto e = text.find('e');
  // For 1e-7 this is "-07": the sign is remembered, the leading sign and zeros are erased, and
  // "1e", "-" and "7" are joined. A nonzero digit is always left, because scientific notation is
  // used just for exponents of -5 and below or 16 and above.
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent.front() == '-';
  exponent.erase(0, exponent.find_first_not_of("+-0"));
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

std::string optional_number(const std::optional<double>& value) {
  return value ? "Some(" + number(*value) + ")" : "None";
}

audio::Result<std::filesystem::path> canonical_file(const std::string& path) {
  const std::filesystem::path file(path);
  std::error_code error;
  // A relative path is refused before the disk is consulted, as it would depend on the working
  // directory. The error code overload makes a failed lookup count as "not a regular file" instead
  // of throwing.
  if (!file.is_absolute() || !std::filesystem::is_regular_file(file, error)) {
    return audio::decode_failed_error("Fichier local introuvable.");
  }
  // Resolves symbolic links and dot segments, so the probe, the session and the returned path all
  // refer to the same real file.
  auto canonical = std::filesystem::canonical(file, error);
  if (error) return audio::decode_failed_error(error.message());
  return canonical;
}

}  // namespace

AudioError player_closed_error() {
  return audio::decode_failed_error("Ce lecteur a été fermé.");
}

// The pointer leads into the slot itself, so it holds only while the caller keeps the slot lock
// and nobody resets the slot.
OpenPlayer* named_player(std::optional<OpenPlayer>& slot, const std::string& id) {
  return slot && slot->id == id ? &*slot : nullptr;
}

audio::Status claim_player_slot(std::optional<OpenPlayer>& slot) {
  if (!slot) return audio::success();
  // A failed player skips the poll test and is replaced at once, without the warning below.
  if (!slot->session->has_failed()) {
    // Only the monotonic gap decides, so a change of the system clock cannot cost a page its
    // player. The wall-clock gap just appears in the log.
    const auto gap = slot->session->since_last_poll();
    if (gap.first <= live_poll_gap) {
      return AudioError{AudioErrorCode::device_busy, "Un lecteur audio est déjà ouvert."};
    }
    warn("[native-audio] lecteur ", slot->id, " sans poll depuis ", gap_text(gap),
         ", remplacé par une nouvelle ouverture");
  }
  // Moving out of an optional leaves it engaged with a moved-from player, so `reset` is needed
  // before the slot reads as empty.
  auto player = std::move(*slot);
  slot.reset();
  close_player(std::move(player));
  return audio::success();
}

bool release_player(std::optional<OpenPlayer>& slot, std::string_view owner) {
  // An empty slot or another owner's player is left alone, so a page that goes away cannot close a
  // player opened by a different one.
  if (!slot || slot->owner != owner) return false;
  auto player = std::move(*slot);
  slot.reset();
  warn("[native-audio] lecteur ", player.id, " laissé par la page précédente, sans poll ",
       "depuis ", gap_text(player.session->since_last_poll()), ", fermé");
  close_player(std::move(player));
  return true;
}

void close_player(OpenPlayer player) {
  // The relay is closed first, then the session is stopped. The failure and incidents are read
  // after the shutdown, so that those arising up to the end are still logged.
  player.relay.close();
  auto& session = *player.session;
  session.shutdown();
  std::optional<AudioError> final_error;
  if (session.has_failed()) final_error = session.snapshot().error;
  log_session_incidents(*player.log_state, player.id, session, final_error);
}

void log_session_incidents(PlayerLogState& log_state, std::string_view id,
                           audio::AudioSession& session,
                           const std::optional<AudioError>& final_error) {
  // The cursor is the number of incidents already accounted for. If two threads read the same
  // cursor, the first `exchange` returns it and logs, while the second gets a newer value back and
  // stays silent.
  const auto cursor = log_state.incident_cursor.load();
  const auto [total, kept] = session.incidents_since(cursor);
  if (total > cursor && log_state.incident_cursor.exchange(total) == cursor) {
    // The session may hand back fewer incidents than it counted. With a cursor of 2, a total of 7
    // and 3 kept, 7 - 2 - 3 gives 2 reported only as a number.
    const auto missing = total - cursor - kept.size();
    if (missing > 0) {
      warn("[native-audio] lecteur ", id, " : ", missing,
           " reconstruction(s) du flux audio non détaillée(s)");
    }
    for (const auto& incident : kept) {
      warn("[native-audio] lecteur ", id, " : flux audio reconstruit après ",
           incident_cause(incident.cause), ", ", incident.from_rate, " Hz → ", incident.to_rate,
           " Hz");
    }
  }
  if (final_error) log_session_stopped(log_state, id, *final_error);
}

void log_request_refused(PlayerLogState& log_state, std::string_view id,
                         audio::AudioSession& session, std::string_view operation,
                         const AudioError& error) {
  // The order matters: once the session has failed, a refusal is a consequence of that and goes
  // through the log-once stop message. Stale generations are not logged at all, and other refusals
  // are logged just once per player, so a page repeating a bad command does not fill the log.
  if (session.has_failed()) return log_session_stopped(log_state, id, error);
  if (error.code == AudioErrorCode::stale_generation) return;
  if (log_state.refusal_logged.exchange(true)) return;
  warn("[native-audio] lecteur ", id, " : requête ", operation, " refusée (", code_name(error),
       ") : ", error.message);
}

std::string session_command_text(const SessionCommand& command) {
  using C = SessionCommand;
  // `std::visit` needs an overload for every alternative, so a command added to the variant does
  // not compile until it has a text here.
  struct Render {
    std::string operator()(const C::Play&) const { return "Play"; }
    std::string operator()(const C::Pause&) const { return "Pause"; }
    std::string operator()(const C::Seek& c) const {
      return "Seek { seconds: " + number(c.seconds) + " }";
    }
    std::string operator()(const C::Rate& c) const {
      return "Rate { speed: " + number(c.speed) + " }";
    }
    std::string operator()(const C::VideoReady& c) const {
      return join_text("VideoReady { generation: ", c.generation,
                       ", ready: ", c.ready ? "true" : "false", " }");
    }
    std::string operator()(const C::VideoAnchor& c) const {
      return join_text("VideoAnchor { generation: ", c.generation, ", seconds: ", number(c.seconds),
                       ", age: ", number(c.age), " }");
    }
    std::string operator()(const C::SyncTempo& c) const {
      return join_text("SyncTempo { generation: ", c.generation, ", factor: ", number(c.factor),
                       " }");
    }
    std::string operator()(const C::Loop& c) const {
      if (!c.range) return "Loop { range: None }";
      return "Loop { range: Some((" + number(c.range->start) + ", " + number(c.range->end) + ")) }";
    }
    std::string operator()(const C::Gain& c) const {
      return "Gain { gain: " + number(c.gain) + " }";
    }
    std::string operator()(const C::StopAt& c) const {
      return "StopAt { seconds: " + optional_number(c.seconds) + " }";
    }
  };
  return std::visit(Render{}, command.kind);
}

audio::SessionCommand engine_command(const SessionCommand& command) {
  using C = SessionCommand;
  using E = audio::SessionCommand;
  // Maps each alternative to the engine's own constructor function. As with the texts, a missing
  // alternative is a compile error.
  struct Convert {
    E operator()(const C::Play&) const { return E::play(); }
    E operator()(const C::Pause&) const { return E::pause(); }
    E operator()(const C::Seek& c) const { return E::seek(c.seconds); }
    E operator()(const C::Rate& c) const { return E::rate(c.speed); }
    E operator()(const C::VideoReady& c) const { return E::video_ready(c.generation, c.ready); }
    E operator()(const C::VideoAnchor& c) const {
      return E::video_anchor(c.generation, c.seconds, c.age);
    }
    E operator()(const C::SyncTempo& c) const { return E::sync_tempo(c.generation, c.factor); }
    E operator()(const C::Loop& c) const {
      // No range is passed on as `nullopt`, which is distinct from a range of zero length.
      if (!c.range) return E::loop(std::nullopt);
      return E::loop(std::pair{c.range->start, c.range->end});
    }
    E operator()(const C::Gain& c) const { return E::set_gain(c.gain); }
    E operator()(const C::StopAt& c) const { return E::stop_at(c.seconds); }
  };
  return std::visit(Convert{}, command.kind);
}

shell::Json encode(const PlaybackOpenResult& result) {
  return {{"id", result.id}, {"path", result.path}, {"snapshot", audio::encode(result.snapshot)}};
}

audio::Result<std::filesystem::path> tool_path(Result<std::filesystem::path> resolved) {
  if (!resolved.ok()) {
    // The failure's JSON value has to be a string here, since `get` throws on another type.
    return audio::decode_failed_error(resolved.error().value.get<std::string>());
  }
  return resolved.value();
}

audio::Result<OpenPlayer> start_player(NativeAudioState& state, const PlayerStart& start,
                                       audio::PlaybackSpec playback) {
  // The controller must accept the active player before a session is opened; its refusal ends the
  // start without the warning written for a failed session.
  if (auto active = start.controller.playback_active(start.kind, true); !active.ok()) {
    return active.error();
  }
  audio::SessionOptions options;
  options.hosts = state.hosts;
  options.ffmpeg = start.ffmpeg;
  options.decoded_sounds = state.decoded_sounds;
  options.selection = start.selection;
  options.playback = std::move(playback);
  options.controller = start.controller;
  options.kind = start.kind;
  auto session = audio::open_session(std::move(options));
  if (!session.ok()) {
    const auto& error = session.error();
    warn("[native-audio] ouverture du lecteur refusée (", code_name(error), ") : ", error.message);
    return error;
  }
  return OpenPlayer{new_uuid_v7(), start.owner, std::move(*session)};
}

void store_player(std::optional<OpenPlayer>& slot, OpenPlayer player) {
  slot.reset();
  slot.emplace(std::move(player));
}

Result<PlaybackOpenResult> playback_open(NativeAudioState& state, FfmpegState& ffmpeg,
                                         const std::string& owner, const std::string& path,
                                         const OutputSelection& selection) {
  auto controller = controller_handle(state);
  if (!controller.ok()) return audio_command_error(controller.error());
  auto ffmpeg_file = tool_path(ffmpeg_path(ffmpeg));
  if (!ffmpeg_file.ok()) return audio_command_error(ffmpeg_file.error());
  auto ffprobe_file = tool_path(ffprobe_path(ffmpeg));
  if (!ffprobe_file.ok()) return audio_command_error(ffprobe_file.error());
  // Taken after the tools are resolved and held to the end, so probing and starting cannot
  // interleave with another open or a close. Polls that must not wait use `playback_snapshot_now`
  // meanwhile.
  std::lock_guard lock(state.player->lock);
  auto& slot = state.player->player;
  // The claim precedes the file checks, so a busy player refuses the open before any probing. A
  // replaced player is already closed by the time the new file is examined.
  if (auto claimed = claim_player_slot(slot); !claimed.ok())
    return audio_command_error(claimed.error());
  auto file = canonical_file(path);
  if (!file.ok()) return audio_command_error(file.error());
  auto playback = probe_local_media(*file, ffprobe_file.value());
  if (!playback.ok()) return audio_command_error(playback.error());
  auto player =
      start_player(state, {*controller, audio::PlayerKind::file, owner, *ffmpeg_file, selection},
                   std::move(*playback));
  if (!player.ok()) return audio_command_error(player.error());
  // Built before the player is moved into the slot, because its id and session are read here.
  PlaybackOpenResult result{player->id, log::decode_utf8_lossy(file->string()),
                            player->session->snapshot()};
  store_player(slot, std::move(*player));
  return result;
}

Result<std::uint64_t> playback_command(NativeAudioState& state, const std::string& id,
                                       const SessionCommand& command) {
  if (auto controller = controller_handle(state); !controller.ok()) {
    return audio_command_error(controller.error());
  }
  // Copies of the shared pointers keep the session and its log state alive after the lock is
  // released. A close may then run while the command awaits its answer, and a slow answer does not
  // block polls.
  std::shared_ptr<audio::AudioSession> session;
  std::shared_ptr<PlayerLogState> log_state;
  {
    std::lock_guard lock(state.player->lock);
    auto* player = named_player(state.player->player, id);
    if (!player) return audio_command_error(player_closed_error());
    session = player->session;
    log_state = player->log_state;
  }
  auto generation = session->send_command(engine_command(command));
  if (!generation.ok()) {
    log_request_refused(*log_state, id, *session, session_command_text(command),
                        generation.error());
    return audio_command_error(generation.error());
  }
  return *generation;
}

namespace {

// The snapshot of player `id`; the caller holds the slot.
Result<audio::PlaybackSnapshot> slot_snapshot(std::optional<OpenPlayer>& slot,
                                              const std::string& id) {
  auto* player = named_player(slot, id);
  if (!player) return audio_command_error(player_closed_error());
  // Measured before the snapshot is taken, so it describes the wait that ends with this poll.
  const auto gap = player->session->since_last_poll();
  // Either clock can trigger the warning. Gaps of 1 s monotonic and 60 s wall-clock are logged,
  // but the mention of a pause needs more than 10 s on the monotonic clock.
  if (std::max(gap.first, gap.second) > quiet_poll_gap) {
    warn("[native-audio] lecteur ", id, " : aucun poll pendant ", gap_text(gap),
         gap.first > live_poll_gap ? ", lecture mise en pause" : "");
  }
  auto snapshot = player->session->snapshot();
  // Works from the error in the snapshot being returned, so the log and the page see the same
  // failure.
  log_session_incidents(*player->log_state, id, *player->session, snapshot.error);
  return snapshot;
}

}  // namespace

Result<audio::PlaybackSnapshot> playback_snapshot(NativeAudioState& state, const std::string& id) {
  if (auto controller = controller_handle(state); !controller.ok()) {
    return audio_command_error(controller.error());
  }
  std::lock_guard lock(state.player->lock);
  return slot_snapshot(state.player->player, id);
}

std::optional<Result<audio::PlaybackSnapshot>> playback_snapshot_now(NativeAudioState& state,
                                                                     const std::string& id) {
  if (auto controller = controller_handle(state); !controller.ok()) {
    return audio_command_error(controller.error());
  }
  std::unique_lock lock(state.player->lock, std::try_to_lock);
  // An empty optional means only that the lock was busy; a closed player or a missing controller
  // comes back as an error inside it.
  if (!lock.owns_lock()) return std::nullopt;
  return slot_snapshot(state.player->player, id);
}

Result<Nothing> playback_close(NativeAudioState& state, const std::string& id) {
  if (auto controller = controller_handle(state); !controller.ok()) {
    return audio_command_error(controller.error());
  }
  std::lock_guard lock(state.player->lock);
  auto& slot = state.player->player;
  // An id that is no longer open is not an error, so closing twice succeeds and a late close
  // cannot hit a newer player.
  if (named_player(slot, id)) {
    auto player = std::move(*slot);
    slot.reset();
    close_player(std::move(player));
  }
  return Nothing{};
}

Result<Nothing> playback_release(NativeAudioState& state, const std::string& owner) {
  std::lock_guard lock(state.player->lock);
  // Whether a player was actually closed makes no difference to the caller, so the result is
  // dropped.
  release_player(state.player->player, owner);
  return Nothing{};
}

}  // namespace velmiran

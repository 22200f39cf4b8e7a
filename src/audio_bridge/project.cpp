/*
 * Turns requests on a project player into work for its audio session. Registration probes local
 * files or relayed online tracks and stores them in the project state under media keys. A mix plan
 * then refers to media by these keys, so a medium has to be registered before a plan that uses it.
 * Requests on an open player copy its shared pointers under the slot lock and work on the copies,
 * which leaves the slot free during probes and sends. Plans and envelopes are checked here before
 * the session receives them.
 */
#include "audio_bridge/project.hpp"

#include <cmath>
#include <set>

#include "audio_bridge/output.hpp"
#include "audio_bridge/probe.hpp"
#include "audio_bridge/records.hpp"
#include "platform/uuid_v7.hpp"

namespace velmiran {
namespace {

// Limits one request, not the project, and applies to local paths and online track names alike.
constexpr std::size_t max_register_paths = 256;
constexpr std::string_view cloud_track_prefixes[] = {"output_emb_", "output_stem_"};
// 2^53: below it a double holds each whole number exactly, so the casts of frame counts to double
// in build_project_mix_plan lose nothing.
constexpr std::uint64_t max_plan_frame = std::uint64_t{1} << 53;
constexpr std::size_t max_plan_sources = 4'096;

AudioError invalid_plan_error() {
  return audio::decode_failed_error("Plan audio invalide.");
}

AudioError not_a_project_error() {
  return audio::decode_failed_error("Ce lecteur n’est pas un projet.");
}

AudioError project_closed_error() {
  return audio::decode_failed_error("Ce projet audio a été fermé.");
}

// Looks at the prefix and the extension only: "output_stem_a.m3u8" passes, "output_a.m3u8" does
// not. The characters in between are checked later, when relay_register_resources takes the name.
bool is_cloud_track_name(std::string_view name) {
  return name.ends_with(".m3u8") && std::ranges::any_of(cloud_track_prefixes, [name](auto prefix) {
           return name.starts_with(prefix);
         });
}

// An empty list passes. A single bad name refuses the whole request before the relay is touched.
bool valid_cloud_track_names(const std::vector<std::string>& files) {
  return files.size() <= max_register_paths &&
         std::ranges::all_of(files,
                             [](const std::string& name) { return is_cloud_track_name(name); });
}

// The finite tests are needed beside the comparisons because infinity is greater than 0 and would
// pass them.
bool valid_open_arguments(const std::string& project_id, double duration, double fps) {
  return !project_id.empty() && std::isfinite(duration) && duration > 0 && std::isfinite(fps) &&
         fps > 0;
}

// Checks the plan as a whole, before its sources. The bounds on speed and rate also keep the
// divisor in k away from zero.
bool valid_plan_header(const ProjectPlan& plan, double duration) {
  if (plan.generation == 0 || plan.sample_rate < 8'000 || plan.sample_rate > 384'000 ||
      !std::isfinite(plan.speed) || plan.speed < 0.05 || plan.speed > 4.0 ||
      !std::isfinite(plan.master_gain) || plan.master_gain < 0 || plan.master_gain > 1 ||
      plan.sources.size() > max_plan_sources) {
    return false;
  }
  // k is the project time, in seconds, that one plan frame covers. The plan's length may differ
  // from the project's by one such frame at most, which leaves room for rounding. At speed 2 and
  // 48,000 Hz, k is 1/24,000 s, so a 10 s project matches 240,000 frames, while 240,002 frames are
  // refused.
  const double k = plan.speed / plan.sample_rate;
  return std::fabs(static_cast<double>(plan.duration_frames) * k - duration) <= k;
}

// Gain has a lower bound of 0 but no upper one besides being finite, and pan runs from -1 to 1. A
// frame count of 0 passes.
bool valid_source_numbers(const ProjectSource& source) {
  return std::isfinite(source.gain) && !(source.gain < 0) && std::isfinite(source.pan) &&
         std::fabs(source.pan) <= 1 && source.start_frame < max_plan_frame &&
         source.source_start_frame < max_plan_frame && source.frame_count < max_plan_frame;
}

// Gives the points in the form that validate_envelope and the engine's envelope update take. Order
// and values are left as they are, since the validation comes afterwards.
std::vector<std::pair<double, double>> envelope_pairs(const std::vector<EnvelopePoint>& points) {
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(points.size());
  for (const auto& point : points) pairs.emplace_back(point.time, point.gain);
  return pairs;
}

// The medium behind `key`, still authorised (local) or still relayed (online), with its stream
// `audio_index`.
audio::Result<audio::PlanMedia> resolve_plan_media(ProjectAudioState& project, RelaySession* relay,
                                                   const std::string& key,
                                                   std::uint32_t audio_index) {
  // Looks only at what a registration stored in this project, so an unknown key ends the plan
  // here.
  const auto found = project.media.find(key);
  if (found == project.media.end()) return audio::decode_failed_error("Média non préparé.");
  const auto& medium = found->second;
  if (std::holds_alternative<audio::LocalPath>(medium.source)) {
    // The file was authorised when it was registered, but the check is repeated for each plan so
    // that a refusal since then stops it. The path used below is still the one stored in the
    // medium.
    auto authorised = audio::authorize_media(project.media_registry, project.project_id, key);
    if (!authorised.ok()) return authorised.error();
  } else if (!relay) {
    // An online medium needs the player's relay session: none at all gets this answer, and one
    // that has ended gets the reason for its end.
    return audio::decode_failed_error("Session en ligne fermée.");
  } else if (auto closed = relay_session_status(*relay)) {
    return *closed;
  }
  // sample_rates is indexed by audio stream, so this test must come before the access below. A
  // medium without any entry refuses every index, 0 included.
  if (audio_index >= medium.track.sample_rates.size()) {
    return audio::decode_failed_error("Piste audio introuvable.");
  }
  // The caller completes this value: build_project_mix_plan sets source_id and preserve_pitch for
  // the source that uses it.
  return audio::PlanMedia{medium.source,
                          medium.track.start_time,
                          0,
                          audio_index,
                          medium.track.sample_rates[audio_index],
                          true};
}

// What a registration needs before its body: a running controller, then ffprobe.
audio::Result<std::filesystem::path> registration_ffprobe(NativeAudioState& state,
                                                          FfmpegState& ffmpeg) {
  // The controller is only checked here and its handle dropped. Testing it first means that its
  // error wins when ffprobe is missing too.
  if (auto controller = controller_handle(state); !controller.ok()) return controller.error();
  return tool_path(ffprobe_path(ffmpeg));
}

// The shared parts of the project player named `id`.
struct ProjectPlayer {
  std::shared_ptr<ProjectAudioState> project;
  std::shared_ptr<audio::AudioSession> session;
  std::shared_ptr<PlayerLogState> log_state;
  std::shared_ptr<RelaySession> relay;  // null until online media are registered
};

// Call it with the slot locked. The copied pointers keep the project, the session, the log state
// and the relay session alive after the lock is released, even if the player leaves the slot
// meanwhile.
ProjectPlayer shared_parts(const OpenPlayer& player) {
  return {player.project, player.session, player.log_state, player.relay.session()};
}

// The project player named `id` in the locked slot; `file_player_error` answers a file player.
audio::Result<OpenPlayer*> find_project_player(std::optional<OpenPlayer>& slot,
                                               const std::string& id, const AudioError& closed,
                                               const AudioError& file_player_error) {
  // The pointer returned below leads into the slot itself, so it is valid only while the caller
  // holds the slot lock.
  auto* player = named_player(slot, id);
  if (!player) return closed;
  if (!player->project) return file_player_error;
  return player;
}

// Holds the slot lock just long enough to find the player and copy its parts. The two errors let a
// caller choose its own wording for a missing player and for a file player.
audio::Result<ProjectPlayer> project_player(NativeAudioState& state, const std::string& id,
                                            const AudioError& closed,
                                            const AudioError& file_player_error) {
  std::lock_guard lock(state.player->lock);
  auto player = find_project_player(state.player->player, id, closed, file_player_error);
  if (!player.ok()) return player.error();
  return shared_parts(**player);
}

// The wording for mixes and envelopes. project_register passes its own errors, and there a file
// player gets the same answer as a closed project.
audio::Result<ProjectPlayer> project_player(NativeAudioState& state, const std::string& id) {
  return project_player(state, id, player_closed_error(), not_a_project_error());
}

// Runs after the send, whose outcome is its last argument. On success the number that the session
// returned is dropped; a refusal is logged under the operation's name and then returned to the
// caller.
Result<Nothing> send_to_session(const std::string& id, const ProjectPlayer& player,
                                std::string_view operation,
                                const audio::Result<std::uint64_t>& sent) {
  if (sent.ok()) return Nothing{};
  log_request_refused(*player.log_state, id, *player.session, operation, sent.error());
  return audio_command_error(sent.error());
}

}  // namespace

// The controller, ffmpeg and the arguments are checked before the slot is touched, so a request
// that fails one of these leaves the current player alone.
Result<PlaybackOpenResult> project_open(NativeAudioState& state, FfmpegState& ffmpeg,
                                        const std::string& owner, const std::string& project_id,
                                        double duration, double fps,
                                        const OutputSelection& selection) {
  auto controller = controller_handle(state);
  if (!controller.ok()) return audio_command_error(controller.error());
  auto ffmpeg_file = tool_path(ffmpeg_path(ffmpeg));
  if (!ffmpeg_file.ok()) return audio_command_error(ffmpeg_file.error());
  if (!valid_open_arguments(project_id, duration, fps)) {
    return audio_command_error(audio::decode_failed_error("Projet audio invalide."));
  }
  // Held from the claim to store_player, so that a second open cannot take the slot while this
  // player is starting.
  std::lock_guard lock(state.player->lock);
  auto& slot = state.player->player;
  if (auto claimed = claim_player_slot(slot); !claimed.ok()) {
    return audio_command_error(claimed.error());
  }
  // The source list is present but empty. Media and sources arrive later through project_mix;
  // duration and frame rate are fixed here.
  audio::PlaybackSpec empty{{}, std::vector<audio::PlacedSource>{}, duration, fps};
  auto player =
      start_player(state, {*controller, audio::PlayerKind::project, owner, *ffmpeg_file, selection},
                   std::move(empty));
  if (!player.ok()) return audio_command_error(player.error());
  // Built before the player is moved into the slot, because its id and session can no longer be
  // read from this variable afterwards.
  PlaybackOpenResult result{player->id, "", player->session->snapshot()};
  // Has to be set before the player is stored: find_project_player takes a player without project
  // state for a file player.
  player->project = std::make_shared<ProjectAudioState>(project_id, duration, fps);
  store_player(slot, std::move(*player));
  return result;
}

// Accepts the plan as a whole or returns the first error; no project media are changed. Each
// source gets its own media entry, even when two sources share a media key.
audio::Result<audio::PlaybackSpec> build_project_mix_plan(const ProjectPlan& plan,
                                                          ProjectAudioState& project,
                                                          RelaySession* relay) {
  if (plan.project_id != project.project_id) return audio::plan_other_project_error();
  if (!valid_plan_header(plan, project.duration)) return invalid_plan_error();
  // Frame counts in the plan are in output frames, and k turns them into project seconds. At speed
  // 2 and 48,000 Hz, a start_frame of 48,000 becomes 2 s.
  const double k = plan.speed / plan.sample_rate;
  audio::PlaybackSpec playback{
      {}, std::vector<audio::PlacedSource>{}, project.duration, project.fps};
  // The views point into the ids held by plan.sources, which outlives the set, so no text is
  // copied.
  std::set<std::string_view> ids;
  for (std::uint32_t i = 0; i < plan.sources.size(); ++i) {
    const auto& source = plan.sources[i];
    // insert reports false for an id already seen, so a duplicate refuses the plan just as an
    // empty id does.
    if (source.id.empty() || !ids.insert(source.id).second || !valid_source_numbers(source)) {
      return invalid_plan_error();
    }
    // Stays default-constructed when the source has no envelope; a given one must pass validation
    // first.
    audio::TimedEnvelope envelope;
    if (source.envelope) {
      auto validated = audio::validate_envelope(envelope_pairs(*source.envelope));
      if (!validated.ok()) return validated.error();
      envelope = std::move(*validated);
    }
    auto media = resolve_plan_media(project, relay, source.media_key, source.audio_index);
    if (!media.ok()) return media.error();
    // The index i ties the two lists together: it is the medium's source_id here and is repeated
    // in the placed source below. Both lists grow by one per turn, so it is also the position in
    // each.
    media->source_id = i;
    media->preserve_pitch = source.preserve_pitch;
    playback.media.push_back(std::move(*media));
    playback.sources->push_back(
        {source.id, std::move(envelope), static_cast<double>(source.start_frame) * k,
         static_cast<double>(source.source_start_frame) * k,
         static_cast<double>(source.frame_count) * k, i, source.gain, source.pan});
  }
  return playback;
}

Result<Nothing> project_mix(NativeAudioState& state, const std::string& id,
                            const ProjectPlan& plan) {
  if (auto controller = controller_handle(state); !controller.ok()) {
    return audio_command_error(controller.error());
  }
  auto player = project_player(state, id);
  if (!player.ok()) return audio_command_error(player.error());
  // The lambda limits the project lock to building the plan. It is released before send_plan, so a
  // slow session does not hold up registrations.
  auto playback = [&] {
    std::lock_guard lock(player->project->lock);
    return build_project_mix_plan(plan, *player->project, player->relay.get());
  }();
  if (!playback.ok()) return audio_command_error(playback.error());
  return send_to_session(id, *player, "mix", player->session->send_plan(std::move(*playback)));
}

// Changes the envelope of one source without a new plan. It takes no project lock, since
// project_id, given when the state is made, is the one field it reads.
Result<Nothing> project_envelope(NativeAudioState& state, const std::string& id,
                                 const ProjectEnvelope& update) {
  if (auto controller = controller_handle(state); !controller.ok()) {
    return audio_command_error(controller.error());
  }
  auto player = project_player(state, id);
  if (!player.ok()) return audio_command_error(player.error());
  audio::ProjectEnvelope engine_update{update.project_id, update.source_id, std::nullopt};
  // A missing envelope stays nullopt rather than becoming an empty list, so the validation can
  // tell the two apart.
  if (update.envelope) engine_update.envelope = envelope_pairs(*update.envelope);
  auto validated = audio::validate_envelope_update(engine_update, player->project->project_id);
  if (!validated.ok()) return audio_command_error(validated.error());
  return send_to_session(id, *player, "enveloppe",
                         player->session->send_envelope(std::move(validated->source_id),
                                                        std::move(validated->envelope)));
}

// Works in two passes: first a key for each path, then one probe run over the files that the
// project does not know yet. An empty list gives an empty object.
Result<shell::Json> project_register(NativeAudioState& state, FfmpegState& ffmpeg,
                                     const std::string& id, const std::vector<std::string>& paths) {
  auto ffprobe = registration_ffprobe(state, ffmpeg);
  if (!ffprobe.ok()) return audio_command_error(ffprobe.error());
  if (paths.size() > max_register_paths) {
    return audio_command_error(audio::decode_failed_error("Trop de médias dans cette demande."));
  }
  auto player = project_player(state, id, project_closed_error(), project_closed_error());
  if (!player.ok()) return audio_command_error(player.error());
  auto& project = *player->project;
  // Held through the probes, so mixes and other registrations on this project wait until the new
  // media are stored.
  std::lock_guard lock(project.lock);
  auto answer = shell::Json::object();
  std::vector<std::string> keys;
  std::vector<std::filesystem::path> files;
  for (const auto& path : paths) {
    auto key = audio::register_local_media(project.media_registry, project.project_id, path);
    if (!key.ok()) return audio_command_error(key.error());
    // A key may be known from an earlier call or from earlier in this list. With the same key
    // returned for two paths, the file is probed once and both paths still appear in the answer.
    const bool known =
        project.media.contains(*key) || std::find(keys.begin(), keys.end(), *key) != keys.end();
    if (!known) {
      auto file = audio::authorize_media(project.media_registry, project.project_id, *key);
      if (!file.ok()) return audio_command_error(file.error());
      // keys and files grow together, and probes is read by the same index below, so the three
      // must keep the same order.
      keys.push_back(*key);
      files.push_back(std::move(*file));
    }
    answer[path] = *key;
  }
  const auto probes = audio::probe_with_cache(
      *state.probe_cache, files,
      [&ffprobe](const std::filesystem::path& file) { return probe_project_file(*ffprobe, file); });
  // The first failed probe ends the request. Media stored in earlier turns stay in the project,
  // and their keys count as known next time.
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (!probes[i].ok()) return audio_command_error(probes[i].error());
    project.media.insert_or_assign(keys[i], RegisteredMedia{files[i], *probes[i]});
  }
  return answer;
}

namespace {

// The relay session that reports its failures to `session`, which it does not keep alive.
RelayOutcome<std::shared_ptr<RelaySession>> open_player_relay(
    MediaRelay& relay, const std::string& project_id, const std::string& bundle,
    const std::shared_ptr<audio::AudioSession>& session) {
  return relay_open_session(relay, project_id, bundle,
                            [weak = std::weak_ptr(session)](const AudioError& error) {
                              // A failure that arrives after the audio session is gone is dropped.
                              if (auto alive = weak.lock()) alive->report_relay_failure(error);
                            });
}

// The project player named `id` with its relay link to `bundle`, made on its first use; the slot
// stays locked while the relay session opens.
audio::Result<ProjectPlayer> linked_project_player(NativeAudioState& state, MediaRelay& relay,
                                                   const std::string& id,
                                                   const std::string& bundle) {
  // Keeping the lock while the relay session opens stops two first calls from each opening one.
  std::lock_guard lock(state.player->lock);
  auto found =
      find_project_player(state.player->player, id, project_closed_error(), not_a_project_error());
  if (!found.ok()) return found.error();
  auto* player = *found;
  if (!player->relay.session()) {
    auto opened = open_player_relay(relay, player->project->project_id, bundle, player->session);
    if (auto* error = std::get_if<AudioError>(&opened)) return *error;
    // The link remembers the bundle so that the next call can be compared with it.
    player->relay = PlayerRelayLink(bundle, std::get<std::shared_ptr<RelaySession>>(opened));
  } else if (player->relay.bundle() != bundle) {
    return audio::decode_failed_error("Le média en ligne a changé. Rouvrez le projet.");
  }
  return shared_parts(*player);
}

// A cloud track waiting for its probe.
struct PendingTrack {
  std::string name;
  audio::RelayResource resource;
};

}  // namespace

// Known names are answered from cloud_files; new ones are registered with the relay, probed in
// parallel and given a key. The relay session can end at any moment, so its status is read again
// between these stages.
Result<shell::Json> project_register_cloud(NativeAudioState& state, MediaRelay& relay,
                                           std::uint16_t port, FfmpegState& ffmpeg,
                                           const std::string& id, const std::string& bundle,
                                           const std::vector<std::string>& files) {
  auto ffprobe = registration_ffprobe(state, ffmpeg);
  if (!ffprobe.ok()) return audio_command_error(ffprobe.error());
  if (!valid_cloud_track_names(files)) {
    return audio_command_error(audio::decode_failed_error("Pistes en ligne invalides."));
  }
  auto player = linked_project_player(state, relay, id, bundle);
  if (!player.ok()) return audio_command_error(player.error());
  auto& project = *player->project;
  auto& session = *player->relay;
  std::lock_guard lock(project.lock);
  auto answer = shell::Json::object();
  std::vector<PendingTrack> pending;
  for (const auto& name : files) {
    // Asked for each name, known ones included, so no key is answered from a relay session already
    // seen to have ended.
    if (auto closed = relay_session_status(session)) return audio_command_error(*closed);
    if (const auto known = project.cloud_files.find(name); known != project.cloud_files.end()) {
      answer[name] = known->second;
      continue;
    }
    // A name repeated in the request is not in cloud_files yet, so pending is searched too. It is
    // probed once and its single answer entry is written at the end.
    if (std::ranges::any_of(pending, [&name](const auto& track) { return track.name == name; })) {
      continue;
    }
    auto resource = relay_register_resources(session, project.project_id, name, port);
    if (auto* error = std::get_if<AudioError>(&resource)) return audio_command_error(*error);
    pending.push_back({name, std::get<audio::RelayResource>(std::move(resource))});
  }
  const auto probes = audio::probe_media_parallel(
      pending, audio::probe_workers, [&ffprobe](const PendingTrack& track) {
        return audio::probe_online_track(*ffprobe, track.resource);
      });
  // Comes before the probe results: when the session has ended, its own reason is returned instead
  // of the probe errors that may follow from it.
  if (auto closed = relay_session_status(session)) return audio_command_error(*closed);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!probes[i].ok()) {
      // A failure noted by the relay says more than the probe's error, so it is preferred. The
      // probe's error is used when the relay noted none.
      return audio_command_error(
          relay_session_recorded_failure(session).value_or(probes[i].error()));
    }
    // The key is a fresh id, not derived from the name. cloud_files keeps the link from name to
    // key, so later calls give the same key without a new probe.
    auto key = new_uuid_v7();
    project.media.insert_or_assign(key, RegisteredMedia{pending[i].resource, *probes[i]});
    project.cloud_files.insert_or_assign(pending[i].name, key);
    answer[pending[i].name] = std::move(key);
  }
  // Catches a session that ended while the results were being stored. The stored entries stay, but
  // resolve_plan_media refuses them while that session is the player's.
  if (auto closed = relay_session_status(session)) return audio_command_error(*closed);
  return answer;
}

}  // namespace velmiran

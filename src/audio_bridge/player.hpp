#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio_bridge/error.hpp"
#include "audio_bridge/playback.hpp"
#include "audio_bridge/state.hpp"
#include "ffmpeg/setup.hpp"

// The one open player: its slot rules (a page that stopped polling for more than 10 s loses its
// player to the next open) and the transport commands. Bodies run on the blocking pool, the
// snapshot's where the call arrives; the slot lock is held across opens and closes, never across a
// session's answer to a command.

namespace velmiran {

inline constexpr std::string_view playback_log_target = "velmiran_lib::native_audio_playback";

AudioError player_closed_error();  // "Ce lecteur a été fermé."
// The open player named `id` (byte for byte), or null.
OpenPlayer* named_player(std::optional<OpenPlayer>& slot, const std::string& id);
// An FFmpeg tool's path, or decodeFailed with the text of its resolution's failure.
audio::Result<std::filesystem::path> tool_path(Result<std::filesystem::path> resolved);

// What a new player starts from.
struct PlayerStart {
  audio::AudioController controller;
  audio::PlayerKind kind;
  std::string owner;  // label of the opening web view
  std::filesystem::path ffmpeg;
  OutputSelection selection;
};
// Tells the controller a player of this kind is active, starts its session on `playback` and names
// it (UUID v7); a refused start is logged. The caller holds the slot, already claimed.
audio::Result<OpenPlayer> start_player(NativeAudioState& state, const PlayerStart& start,
                                       audio::PlaybackSpec playback);
// Stores the new player last, dropping whatever the slot still held.
void store_player(std::optional<OpenPlayer>& slot, OpenPlayer player);

// Makes room for a new player: an empty slot, a failed player, or one not polled for more than
// 10 s (replaced); otherwise deviceBusy.
audio::Status claim_player_slot(std::optional<OpenPlayer>& slot);
// Closes the player if the web view labelled `owner` opened it.
bool release_player(std::optional<OpenPlayer>& slot, std::string_view owner);
// Stops the session, joins its thread and logs its last incidents and failure.
void close_player(OpenPlayer player);

void log_session_incidents(PlayerLogState& log_state, std::string_view id,
                           audio::AudioSession& session,
                           const std::optional<AudioError>& final_error);
void log_request_refused(PlayerLogState& log_state, std::string_view id,
                         audio::AudioSession& session, std::string_view operation,
                         const AudioError& error);

// "Seek { seconds: 2.5 }", "Play", "Loop { range: Some((1.0, 2.0)) }" …
std::string session_command_text(const SessionCommand& command);
audio::SessionCommand engine_command(const SessionCommand& command);

struct PlaybackOpenResult {
  std::string id;
  std::string path;  // canonical, invalid UTF-8 as U+FFFD
  audio::PlaybackSnapshot snapshot;
};
shell::Json encode(const PlaybackOpenResult& result);

Result<PlaybackOpenResult> playback_open(NativeAudioState& state, FfmpegState& ffmpeg,
                                         const std::string& owner, const std::string& path,
                                         const OutputSelection& selection);
Result<std::uint64_t> playback_command(NativeAudioState& state, const std::string& id,
                                       const SessionCommand& command);
Result<audio::PlaybackSnapshot> playback_snapshot(NativeAudioState& state, const std::string& id);
// The same without waiting: nothing while another command (an open, a close) holds the slot.
std::optional<Result<audio::PlaybackSnapshot>> playback_snapshot_now(NativeAudioState& state,
                                                                     const std::string& id);
Result<Nothing> playback_close(NativeAudioState& state, const std::string& id);
Result<Nothing> playback_release(NativeAudioState& state, const std::string& owner);

}  // namespace velmiran

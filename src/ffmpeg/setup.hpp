#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "ffmpeg/candidates.hpp"
#include "ffmpeg/probe_memo.hpp"
#include "shell/app.hpp"

namespace velmiran {

// Managed state: the FFmpeg build of the process, empty until `ffmpeg_ensure_ready` succeeds.
// Readers copy the shared record under `install_lock` and release it before running anything.
// The critical sections only copy or replace a shared pointer and cannot throw.
struct FfmpegState {
  std::shared_mutex install_lock;
  std::shared_ptr<const FfmpegInstall> install;  // guarded by `install_lock`
  std::mutex setup_lock;  // one resolution at a time; independent of `install_lock`
  ProbeMemo probes;       // what the intake and the playback choice probed
};

// The stored build, or "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)".
Result<std::shared_ptr<const FfmpegInstall>> ffmpeg_state_read(FfmpegState& state);
// Replaces the stored build; a reader keeps the record it already holds.
void ffmpeg_state_set(FfmpegState& state, FfmpegInstall install);

// The executables of the stored build, for every feature that runs FFmpeg or ffprobe; the
// error of `ffmpeg_state_read` while none is stored. Any thread.
Result<std::filesystem::path> ffmpeg_path(FfmpegState& state);
Result<std::filesystem::path> ffprobe_path(FfmpegState& state);
// Whether the stored build has the zscale filter; false while none is stored.
bool ffmpeg_has_zscale(FfmpegState& state);

// The result of `ffmpeg_ensure_ready`.
struct FfmpegInfo {
  std::string version;
  FfmpegSource source;
};
shell::Json encode(const FfmpegInfo& info);

// Payload of "ffmpeg-progress": `phase` is "checking_path", "checking_appdata", "downloading",
// "verifying" or "extracting"; `bytes` and `total` are set for "downloading" only (`total` 0
// when the response has no length).
struct FfmpegProgress {
  std::string_view phase;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> total;
};
shell::Json encode(const FfmpegProgress& progress);
using FfmpegProgressSink = std::function<void(const FfmpegProgress&)>;

// The build this program downloads when neither the PATH nor the app-data folder has one.
struct PinnedFfmpeg {
  std::string version;  // written to ".version" after an install
  std::string url;
  std::string sha256;  // 64 hex digits; empty: this build downloads nothing
};

// Where a resolution looks, in order: the PATH, `install_dir`, the pinned download (only with
// its digest; without it, the user is told `install_command`).
struct FfmpegSetupPlan {
  std::string search_path;            // a PATH value
  std::filesystem::path install_dir;  // "runtime/bin/ffmpeg" of the app data folder
  PinnedFfmpeg pinned;
  FfmpegVersion minimum;
  std::string install_command = "sudo apt install ffmpeg";
};

// The command that installs FFmpeg from the distribution that `os_release` (the text of
// /etc/os-release) names: dnf, pacman or zypper for their families, apt otherwise.
std::string ffmpeg_install_command(std::string_view os_release);

// The user's text when no build is found and none can be downloaded, naming `install_command`.
std::string ffmpeg_not_installed_text(std::string_view install_command);

// The plan of this build for `app`: the process's PATH, the app data folder, the pinned
// archive under the download origin, the build's oldest accepted version.
FfmpegSetupPlan ffmpeg_setup_plan(const shell::App& app);

// Finds, or downloads and installs, a build and stores it in `state`. Call with `setup_lock`
// held. Blocks on child processes, the network and the disk.
Result<FfmpegInstall> resolve_ffmpeg(FfmpegState& state, const FfmpegSetupPlan& plan,
                                     const FfmpegProgressSink& progress);

// The whole of `ffmpeg_ensure_ready` without the application: answers at once when a build is
// stored, else resolves under `setup_lock` (a call that waited answers from the build a
// concurrent call stored). Writes the "[splash-boot]" lines.
Result<FfmpegInfo> ensure_ffmpeg_ready(FfmpegState& state, const FfmpegSetupPlan& plan,
                                       const FfmpegProgressSink& progress);

// An elapsed time in its largest unit of at least 1 among s, ms, µs and ns, with the fraction's
// non-zero digits ("2.5s", "1.25ms", "0ns").
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// The command: `ensure_ffmpeg_ready` with this build's plan, its progress sent to every window
// as "ffmpeg-progress".
Result<FfmpegInfo> ffmpeg_ensure_ready(shell::App& app, FfmpegState& state);

}  // namespace velmiran

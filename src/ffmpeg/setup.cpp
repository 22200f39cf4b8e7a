/*
 * Settles which FFmpeg build the process uses and keeps it in `FfmpegState`. `ffmpeg_ensure_ready`
 * makes a plan from the application and the environment and hands it to `ensure_ffmpeg_ready`,
 * which answers from a stored build or runs `resolve_ffmpeg` under `setup_lock`. The resolution
 * tries the PATH, the app data folder and the pinned download, and stores what it picks. The path
 * getters and `ffmpeg_has_zscale` read that same record, so they report an error or false until a
 * resolution has succeeded.
 */
#include "ffmpeg/setup.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ffmpeg/download.hpp"
#include "log/file.hpp"
#include "platform/download_origin.hpp"

namespace velmiran {
namespace {

constexpr std::string_view log_target = "velmiran::ffmpeg";

using Clock = std::chrono::steady_clock;

// The pinned build of this platform, under the download origin.
constexpr std::string_view pinned_version = "8.1.1";
// Repeats the number in `pinned_version`: change both together, along with the digest that
// `ffmpeg_setup_plan` takes from the build.
constexpr std::string_view pinned_archive_path = "/ffmpeg/ffmpeg-8.1.1-linux-x86_64.zip";

// Fits only an error whose JSON value is a string.
std::string error_text(const CommandError& error) {
  return error.value.get<std::string>();
}

FfmpegInfo info_of(const FfmpegInstall& install) {
  return {install.version, install.source};
}

// For phases without counters: both stay empty and reach the page as null. `progress` must hold a
// callable, since calling an empty `std::function` throws.
void emit_phase(const FfmpegProgressSink& progress, std::string_view phase) {
  progress({phase, std::nullopt, std::nullopt});
}

// Stores a copy, because the caller still gets the build itself as its result.
FfmpegInstall store(FfmpegState& state, FfmpegInstall install) {
  ffmpeg_state_set(state, install);
  return install;
}

}  // namespace

Result<std::shared_ptr<const FfmpegInstall>> ffmpeg_state_read(FfmpegState& state) {
  std::shared_lock lock(state.install_lock);
  if (!state.install) {
    return CommandError("FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
  }
  // The shared pointer is copied before the lock is released, so the caller's record outlives a
  // later replacement.
  return state.install;
}

// The new record is allocated before the lock is taken. After the swap `shared` holds the old one,
// which is released only after the lock because `lock` is destroyed first.
void ffmpeg_state_set(FfmpegState& state, FfmpegInstall install) {
  auto shared = std::make_shared<const FfmpegInstall>(std::move(install));
  std::unique_lock lock(state.install_lock);
  state.install.swap(shared);
}

Result<std::filesystem::path> ffmpeg_path(FfmpegState& state) {
  auto install = ffmpeg_state_read(state);
  if (!install.ok()) return install.error();
  return install.value()->ffmpeg;
}

Result<std::filesystem::path> ffprobe_path(FfmpegState& state) {
  auto install = ffmpeg_state_read(state);
  if (!install.ok()) return install.error();
  return install.value()->ffprobe;
}

// A false does not tell a build without the filter from no build at all.
bool ffmpeg_has_zscale(FfmpegState& state) {
  auto install = ffmpeg_state_read(state);
  return install.ok() && install.value()->has_zscale;
}

shell::Json encode(const FfmpegInfo& info) {
  return {{"version", info.version}, {"source", encode(info.source)}};
}

shell::Json encode(const FfmpegProgress& progress) {
  // Keeps an absent counter apart from a real 0: the first becomes null, the second stays a
  // number.
  const auto number = [](const std::optional<std::uint64_t>& value) {
    return value ? shell::Json(*value) : shell::Json(nullptr);
  };
  return {{"phase", progress.phase},
          {"bytes", number(progress.bytes)},
          {"total", number(progress.total)}};
}

// Integer arithmetic keeps the fraction exact. 1'050'000 ns is below 1 s, so it is split by the ms
// unit into 1 and 50'000, and gives "1.05ms".
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  struct Unit {
    std::uint64_t nanoseconds;
    std::size_t digits;
    std::string_view name;
  };
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  // The clamp comes before the cast: a negative count would otherwise turn into a huge unsigned
  // one. It ends up as "0ns".
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  for (const auto& unit : units) {
    if (count < unit.nanoseconds) continue;
    auto text = std::to_string(count / unit.nanoseconds);
    if (const auto fraction = count % unit.nanoseconds; fraction != 0) {
      auto digits = std::to_string(fraction);
      // Restores the leading zeros that `to_string` drops: a remainder of 50'000 in ms becomes
      // "050000", then "05". Without them 1.05 ms would read as 1.5 ms.
      digits.insert(0, unit.digits - digits.size(), '0');
      digits.erase(digits.find_last_not_of('0') + 1);
      text += "." + digits;
    }
    return text + std::string(unit.name);
  }
  return std::to_string(count) + "ns";
}

// The table order decides, not the order of the names in the text, and a name matches anywhere
// within a value: `ID="opensuse-leap"` contains "suse" and gives the zypper command.
std::string ffmpeg_install_command(std::string_view os_release) {
  static constexpr std::pair<std::string_view, std::string_view> commands[] = {
      {"fedora", "sudo dnf install ffmpeg"},
      {"rhel", "sudo dnf install ffmpeg"},
      {"arch", "sudo pacman -S ffmpeg"},
      {"suse", "sudo zypper install ffmpeg"},
  };
  std::string names;  // the ID and ID_LIKE values, blank-separated
  for (std::size_t start = 0; start < os_release.size();) {
    auto end = os_release.find('\n', start);
    if (end == std::string_view::npos) end = os_release.size();
    const auto line = os_release.substr(start, end - start);
    // The key must start the line, so `VERSION_ID=` is not taken for `ID=`.
    for (const std::string_view key : {"ID=", "ID_LIKE="}) {
      if (line.starts_with(key)) names += " " + std::string(line.substr(key.size())) + " ";
    }
    start = end + 1;
  }
  std::erase(names, '"');
  for (const auto& [name, command] : commands) {
    if (names.find(name) != std::string::npos) return std::string(command);
  }
  // Also the answer for an empty text, as when /etc/os-release cannot be read.
  return "sudo apt install ffmpeg";
}

std::string ffmpeg_not_installed_text(std::string_view install_command) {
  return "FFmpeg n'est pas installé sur cet ordinateur et cette version de Velmiran ne peut pas "
         "le télécharger. Installez-le avec la commande « " +
         std::string(install_command) + " », puis cliquez sur « Réessayer ».";
}

FfmpegSetupPlan ffmpeg_setup_plan(const shell::App& app) {
  // Null when PATH is unset; the plan then gets an empty string, since a `std::string` cannot be
  // built from null.
  const char* search_path = std::getenv("PATH");
  auto url = download_origin() + std::string(pinned_archive_path);
  std::ifstream os_release("/etc/os-release");
  const std::string release_text{std::istreambuf_iterator<char>(os_release), {}};
  return {search_path ? search_path : "",
          app.paths().data / "runtime" / "bin" / "ffmpeg",
          {std::string(pinned_version), std::move(url), VELMIRAN_FFMPEG_ARCHIVE_SHA256},
          minimum_ffmpeg_version(),
          ffmpeg_install_command(release_text)};
}

// A PATH build without zscale is only held back as a fallback while the other places are tried. A
// failure stores nothing, so a later call starts the search again.
Result<FfmpegInstall> resolve_ffmpeg(FfmpegState& state, const FfmpegSetupPlan& plan,
                                     const FfmpegProgressSink& progress) {
  emit_phase(progress, "checking_path");
  auto path_build = find_ffmpeg_on_path(plan.search_path, plan.minimum);
  if (path_build && path_build->has_zscale) return store(state, std::move(*path_build));

  emit_phase(progress, "checking_appdata");
  // Taken whether or not it has zscale, and preferred to a PATH build that lacks it.
  if (auto app_data = find_ffmpeg_in_appdata(plan.install_dir, plan.minimum)) {
    return store(state, std::move(*app_data));
  }

  // Without the build's digest a download could only be refused once made: none is offered.
  if (plan.pinned.sha256.empty()) {
    if (path_build) return store(state, std::move(*path_build));
    return ffmpeg_not_installed_text(plan.install_command);
  }
  auto downloaded = download_pinned_ffmpeg(plan, progress);
  if (downloaded.ok()) return store(state, std::move(downloaded.value()));
  // The download's error reaches the user only when there is no PATH build to fall back on;
  // otherwise it is just logged.
  if (!path_build) return downloaded.error();
  log::warn(log_target, "[ffmpeg] téléchargement du build avec zscale échoué (" +
                            error_text(downloaded.error()) +
                            "); repli sur le ffmpeg système sans zscale (sources HDR délavées)");
  return store(state, std::move(*path_build));
}

Result<FfmpegInfo> ensure_ffmpeg_ready(FfmpegState& state, const FfmpegSetupPlan& plan,
                                       const FfmpegProgressSink& progress) {
  log::info(log_target, "[splash-boot] ffmpeg_ensure_ready entered");
  const auto started = Clock::now();
  // Answers without `setup_lock`, so a call made once a build is stored never waits for a
  // resolution.
  if (auto stored = ffmpeg_state_read(state); stored.ok()) {
    log::info(log_target, "[splash-boot] ffmpeg_ensure_ready already initialized");
    return info_of(*stored.value());
  }

  // Held until the function returns, so concurrent calls queue here instead of searching or
  // downloading side by side.
  std::lock_guard setup(state.setup_lock);
  // Checked again because another call may have stored a build while this one waited; without it,
  // each waiting call would repeat the whole resolution.
  if (auto stored = ffmpeg_state_read(state); stored.ok()) {
    log::info(log_target, "[splash-boot] ffmpeg_ensure_ready initialized by a concurrent call");
    return info_of(*stored.value());
  }
  auto resolved = resolve_ffmpeg(state, plan, progress);
  // Counted from the entry, so it includes the wait for `setup_lock`.
  const auto elapsed = format_elapsed(Clock::now() - started);
  if (!resolved.ok()) {
    log::warn(log_target, "[splash-boot] ffmpeg_ensure_ready failed in " + elapsed + ": " +
                              error_text(resolved.error()));
    return resolved.error();
  }
  const auto& install = resolved.value();
  log::info(log_target, "[splash-boot] ffmpeg_ensure_ready ok in " + elapsed + " (source " +
                            std::string(ffmpeg_source_log_text(install.source)) + ", version " +
                            install.version + ")");
  return info_of(install);
}

// The plan is an argument, so PATH and /etc/os-release are read even when a build is already
// stored. The sink refers to `app` and must not outlive the call.
Result<FfmpegInfo> ffmpeg_ensure_ready(shell::App& app, FfmpegState& state) {
  return ensure_ffmpeg_ready(state, ffmpeg_setup_plan(app), [&app](const FfmpegProgress& progress) {
    app.emit("ffmpeg-progress", encode(progress));
  });
}

}  // namespace velmiran

/*
 * Answers small page commands about the media server's address, the vault password, the rendering
 * mode and the desktop's sound settings. The rendering mode makes a round trip:
 * `set_linux_render_mode` checks a name and saves it as a one-line file in the config folder, and
 * `saved_render_mode` turns that line back into a mode. Both go through the same table, so a name
 * that one accepts is known to the other.
 */
#include "app/sync_commands.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <utility>

namespace velmiran {
namespace {

constexpr std::string_view legacy_identifier = "fr.dravel.velmiran";
constexpr std::string_view render_mode_file = "render-mode";

constexpr std::array<std::pair<std::string_view, shell::RenderMode>, 3> render_modes = {{
    {"auto", shell::RenderMode::automatic},
    {"compatibility", shell::RenderMode::compatibility},
    {"no_acceleration", shell::RenderMode::no_acceleration},
}};

// A file that is missing or cannot be read gives an empty string, which the callers take as no
// value.
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string saved_render_mode_name(const std::filesystem::path& config_dir) {
  const auto name = first_line(config_dir / render_mode_file);
  for (const auto& [known, mode] : render_modes) {
    if (name == known) return name;
  }
  return "auto";
}

}  // namespace

Result<std::string> get_media_server_url(const MediaServerState& server) {
  return media_server_url(server);
}

std::string machine_identifier(const std::filesystem::path& root) {
  for (const auto* file : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
    auto id = first_line(root / file);
    if (!id.empty()) return id;
  }
  return std::string(legacy_identifier);
}

Result<std::string> get_vault_password(shell::App&) {
  std::string password = VELMIRAN_VAULT_PASSWORD_TEMPLATE;
  // The 2 is the length of `{}`; the identifier may be of any length, and only the first pair is
  // replaced.
  password.replace(password.find("{}"), 2, machine_identifier());
  return password;
}

Result<std::string> get_linux_render_mode(const shell::App& app) {
  return saved_render_mode_name(app.paths().config);
}

Result<Nothing> set_linux_render_mode(const shell::App& app, const std::string& mode) {
  if (std::none_of(render_modes.begin(), render_modes.end(),
                   [&](const auto& known) { return known.first == mode; })) {
    return "mode de rendu inconnu : " + mode;
  }
  const auto folder = app.paths().config;
  std::error_code error;
  // `error` is not looked at: if the folder could not be made, the write below fails and its
  // message is the one returned.
  std::filesystem::create_directories(folder, error);
  // g_file_set_contents writes a temporary file, flushes it and renames it into place.
  const auto file = (folder / render_mode_file).string();
  // `first_line` drops the newline on reading, so a saved "auto" comes back without it and matches
  // the table.
  const auto text = mode + "\n";
  GError* failure = nullptr;
  if (!g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                           &failure)) {
    const std::unique_ptr<GError, decltype(&g_error_free)> owned(failure, &g_error_free);
    return "enregistrement du mode de rendu impossible : " + std::string(owned->message);
  }
  return Nothing{};
}

shell::RenderMode saved_render_mode(const std::filesystem::path& config_dir) {
  const auto name = saved_render_mode_name(config_dir);
  for (const auto& [known, mode] : render_modes) {
    // The name is already one from the table or "auto", so a match is found as long as "auto"
    // stays in the table.
    if (name == known) return mode;
  }
  return shell::RenderMode::automatic;
}

// The desktop's own sound settings, the first one installed; the settings window is not awaited.
Result<Nothing> open_microphone_settings() {
  static constexpr std::array<std::array<const char*, 3>, 4> candidates = {{
      {"gnome-control-center", "sound", nullptr},
      {"pavucontrol", "--tab=4", nullptr},
      {"systemsettings", "kcm_pulseaudio", nullptr},
      {"xfce4-pulseaudio-plugin", nullptr, nullptr},
  }};
  for (const auto& candidate : candidates) {
    std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path(candidate[0]),
                                                      &g_free);
    // Only a missing program moves the search on to the next; one that is found but fails to start
    // ends it with its error.
    if (!program) continue;
    std::array<gchar*, 3> argv = {program.get(), const_cast<gchar*>(candidate[1]), nullptr};
    GError* error = nullptr;
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
      return Nothing{};
    }
    std::string message = error->message;
    g_error_free(error);
    return "Impossible d'ouvrir les réglages du son : " + message;
  }
  return "Aucun réglage du son n'est installé sur ce système.";
}

Result<Nothing> start_system_dictation(shell::App&) {
  return "La dictée du système n'est pas disponible sur Linux.";
}

}  // namespace velmiran

/*
 * Keeps the drawing mode of the web views as one word on the first line of a small file. Both
 * readers go through saved_render_mode_name, which accepts only names from one table, so a missing
 * or empty file counts as "auto". The setter checks its argument against the same table before it
 * writes, and leaves the running web views as they are.
 */
#include "app/render_mode.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <utility>

namespace velmiran {
namespace {

constexpr std::string_view render_mode_file = "render-mode";

constexpr std::array<std::pair<std::string_view, shell::RenderMode>, 3> render_modes = {{
    {"auto", shell::RenderMode::automatic},
    {"compatibility", shell::RenderMode::compatibility},
    {"no_acceleration", shell::RenderMode::no_acceleration},
}};

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string saved_render_mode_name(const std::filesystem::path& config_dir) {
  // A file that cannot be opened gives an empty line. The comparison is exact, so "Compatibility"
  // or a name with a trailing space also falls back to "auto".
  const auto name = first_line(config_dir / render_mode_file);
  for (const auto& [known, mode] : render_modes) {
    if (name == known) return name;
  }
  return "auto";
}

}  // namespace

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
  // The error is not examined: if the folder is still missing, the write below fails and its
  // message reaches the caller.
  std::filesystem::create_directories(folder, error);
  // g_file_set_contents writes a temporary file, flushes it and renames it into place.
  const auto file = (folder / render_mode_file).string();
  // first_line drops this newline again, so the name reads back unchanged.
  const auto text = mode + "\n";
  GError* failure = nullptr;
  if (!g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                           &failure)) {
    // The caller of g_file_set_contents owns the error; it is freed after its message has been
    // copied into the result.
    const std::unique_ptr<GError, decltype(&g_error_free)> owned(failure, &g_error_free);
    return "enregistrement du mode de rendu impossible : " + std::string(owned->message);
  }
  return Nothing{};
}

shell::RenderMode saved_render_mode(const std::filesystem::path& config_dir) {
  const auto name = saved_render_mode_name(config_dir);
  for (const auto& [known, mode] : render_modes) {
    if (name == known) return mode;
  }
  return shell::RenderMode::automatic;
}

}  // namespace velmiran

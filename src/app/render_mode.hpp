#pragma once

#include <filesystem>
#include <string>

#include "commands/result.hpp"
#include "shell/app.hpp"

// How the web views draw ("auto", "compatibility" or "no_acceleration"), kept in the config
// folder's "render-mode" file and applied at the next start.
namespace velmiran {

Result<std::string> get_linux_render_mode(const shell::App& app);
Result<Nothing> set_linux_render_mode(const shell::App& app, const std::string& mode);

// The rendering mode saved by `set_linux_render_mode`, applied to the web views at start.
shell::RenderMode saved_render_mode(const std::filesystem::path& config_dir);

}  // namespace velmiran

#pragma once

#include <filesystem>
#include <string>

#include "commands/result.hpp"
#include "media_server/server.hpp"
#include "shell/app.hpp"

namespace velmiran {

// The small commands of the core that answer at once on the main thread.
Result<std::string> get_media_server_url(const MediaServerState& server);
// The secret store's password: this machine's identifier placed in the build's template.
Result<std::string> get_vault_password(shell::App& app);
Result<std::string> get_linux_render_mode(const shell::App& app);
Result<Nothing> set_linux_render_mode(const shell::App& app, const std::string& mode);
Result<Nothing> open_microphone_settings();
Result<Nothing> start_system_dictation(shell::App& app);

// The identifier of this machine: /etc/machine-id, then /var/lib/dbus/machine-id, then the
// legacy application identifier (the same on every machine without one).
std::string machine_identifier(const std::filesystem::path& root = "/");

// The rendering mode saved by `set_linux_render_mode`, applied to the web views at start.
shell::RenderMode saved_render_mode(const std::filesystem::path& config_dir);

}  // namespace velmiran

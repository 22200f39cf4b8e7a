#pragma once

#include <filesystem>
#include <string>

#include "commands/result.hpp"
#include "shell/app.hpp"

namespace velmiran {

// The secret store's password: this machine's identifier placed in the build's template.
Result<std::string> get_vault_password(shell::App& app);

// The identifier of this machine: /etc/machine-id, then /var/lib/dbus/machine-id, then the
// legacy application identifier (the same on every machine without one).
std::string machine_identifier(const std::filesystem::path& root = "/");

}  // namespace velmiran

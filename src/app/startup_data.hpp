#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "projects/migration_report.hpp"
#include "shell/plugin.hpp"

namespace velmiran {

// "startup-data": before any window, moves the user's data from an earlier version's folders
// and keeps the outcome as `MigrationReport`. Never fails.
std::shared_ptr<shell::Plugin> make_startup_data_plugin();

// The page's view of the start-up data migration: null after a success, else the failure text.
Result<std::optional<std::string>> get_migration_report(const MigrationReport& report);

// "linux-start-guard": applies the saved rendering mode before the web views exist.
std::shared_ptr<shell::Plugin> make_linux_start_guard_plugin();

}  // namespace velmiran

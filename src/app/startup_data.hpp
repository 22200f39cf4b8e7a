#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "projects/migration_report.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/sql.hpp"

namespace velmiran {

// What the start-up migrations did, in the log: the data migration's outcome, and each migration
// of a database opened at start. "NothingToDo" is held until the databases are open and written
// only when none of them was upgraded either, so that the log never says nothing was done when
// an existing projects index was just brought up to date.
class StartupMigrationLog {
 public:
  void data_outcome(std::string_view name, bool nothing_to_do);
  void databases_opened(const std::string& address, const std::vector<shell::SqlMigration>& ran);
  // Writes the held outcome, if still held; later calls write nothing.
  void flush();

 private:
  std::optional<std::string> held_;
};

// "startup-data": before any window, moves the user's data from an earlier version's folders
// and keeps the outcome as `MigrationReport`, its log line through `log`. Never fails.
std::shared_ptr<shell::Plugin> make_startup_data_plugin(std::shared_ptr<StartupMigrationLog> log);

// The page's view of the start-up data migration: null after a success, else the failure text.
Result<std::optional<std::string>> get_migration_report(const MigrationReport& report);

// "linux-start-guard": applies the saved rendering mode before the web views exist.
std::shared_ptr<shell::Plugin> make_linux_start_guard_plugin();

}  // namespace velmiran

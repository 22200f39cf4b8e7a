#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "shell/plugins/sql.hpp"

namespace velmiran {

// The local index of the user's projects, a file of the app configuration folder.
inline constexpr std::string_view projects_db_address = "sqlite:projects.db";

// The schema of `projects.db` as eight forward migrations, in version order. Their SQL texts
// are checksummed into every database they were applied to: never edit one, add a version.
std::vector<shell::SqlMigration> projects_db_migrations();

// Managed state: the French notices the page shows once the library is on screen. Filled at
// start-up (a damaged projects index set aside, no log file), emptied by the page's
// `take_startup_notices`.
struct StartupNotices {
  std::mutex mutex;
  std::vector<std::string> texts;
};

// Keeps `text` for the page to show once the library is on screen. Any thread.
void keep_startup_notice(StartupNotices& notices, std::string text);

// Logs why the projects index could not be used and keeps the notice that tells the user a new
// one was started, the projects' own files untouched.
void report_damaged_index(StartupNotices& notices, const shell::SetAsideDatabase& set_aside);

// The notices kept so far, oldest first; the state is then empty.
Result<std::vector<std::string>> take_startup_notices(StartupNotices& notices);

}  // namespace velmiran

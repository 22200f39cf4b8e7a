#pragma once

#include <string_view>
#include <vector>

#include "shell/plugins/sql.hpp"

namespace velmiran {

// The local index of the user's projects, a file of the app configuration folder.
inline constexpr std::string_view projects_db_address = "sqlite:projects.db";

// The schema of `projects.db` as eight forward migrations, in version order. Their SQL texts
// are checksummed into every database they were applied to: never edit one, add a version.
std::vector<shell::SqlMigration> projects_db_migrations();

}  // namespace velmiran

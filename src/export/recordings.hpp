#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/app.hpp"

namespace velmiran {

// Removes the take folders of every project not in `keep_project_ids` (exact names; links and
// plain files in the recordings root are left alone) and answers how many went. An empty list
// removes nothing: a page that lost its project list must not wipe every take.
Result<std::uint32_t> cleanup_recordings_orphans(const shell::App& app,
                                                 const std::vector<std::string>& keep_project_ids);

// Removes one project's take folder; nothing to do when it does not exist.
Result<Nothing> delete_recordings_dir(const shell::App& app, const std::string& project_id);

}  // namespace velmiran

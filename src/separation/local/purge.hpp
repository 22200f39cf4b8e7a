#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/app.hpp"

// Removing the local separation assets: the keep-list sweep of the clean-up command and the
// purge of every start.
namespace velmiran {

// Starts the purge of the installed local separation runtime and models on the thread
// "local-sep-purge" when "runtime" exists in the app data folder; returns at once.
void purge_local_separation(shell::App& app);

namespace local_sep {

// Blocks until the start-up purge has ended (at once when none was started).
void await_purge();

struct PurgeOutcome {
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> removed;
  std::vector<std::string> failures;  // "{path}: {error}"
};

// Removes "models/separation", "engines" and "separator-py" of the runtime folder whole, then
// "models" when empty.
PurgeOutcome purge_local_separation_dirs(const std::filesystem::path& runtime_dir);

// The sizes of the files below `folder`, links counted by their own size and not followed.
std::uint64_t folder_size_recursive(const std::filesystem::path& folder);

// Removes every sub-folder (not a link) of `folder` whose name is not kept; the count of the
// removals attempted. A missing folder gives 0; an empty keep-list refuses (a line on standard
// error, 0). Errors: "readdir: {}", "entry: {}".
Result<std::uint32_t> local_sep_gc(const std::filesystem::path& folder,
                                   const std::vector<std::string>& keep);

// The clean-up command: the sweep of the models and engines folders, then every build folder of
// "separator-py" but the pinned one (whatever the keep-list holds); the sum of the counts.
Result<std::uint32_t> cleanup_orphans(const std::filesystem::path& data,
                                      const std::vector<std::string>& keep);

}  // namespace local_sep
}  // namespace velmiran

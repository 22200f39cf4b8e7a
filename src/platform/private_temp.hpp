#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/result.hpp"

namespace velmiran::platform {

// This process's own folder in the system's temporary folder ($TMPDIR, else /tmp):
// "velmiran-<uid>-" and six random characters, made by mkdtemp on first use (0700, a name no
// other account can take first) and kept while the process lives; a kept folder that is gone,
// or that is no longer a folder of this user closed to others, gives way to a new one. A lock
// held on its ".owner" file tells it in use: the folders of processes that ended are removed
// when a new folder is made, so what a crashed export left goes at the next start. Error, in
// French: the cause and the folder where none could be made.
Result<std::filesystem::path> private_temp_dir();

// Milliseconds since 1970-01-01 UTC, 0 when the clock reads earlier.
std::uint64_t unix_millis_now();

// A new folder `stem` + "-" + six random characters in `parent` (mkdtemp: exclusive, 0700).
// Error: the system's text.
Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent,
                                                std::string_view stem);

// A new empty file `prefix` + six random characters + `suffix` in `parent` (mkostemps:
// exclusive, 0600), closed. Error: the system's text.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& parent,
                                                 std::string_view prefix, std::string_view suffix);

// `count` random characters among the 62 ASCII letters and digits.
std::string random_alphanumeric(std::size_t count);

// Removes `path` and everything under it; errors are ignored.
void remove_tree_quietly(const std::filesystem::path& path);

}  // namespace velmiran::platform

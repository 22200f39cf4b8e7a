#pragma once

#include <filesystem>

#include "commands/result.hpp"

namespace velmiran::platform {

// This user's own folder in the system's temporary folder ($TMPDIR, else /tmp):
// "velmiran-<uid>", made 0700 on first use. An existing entry of that name that is not a
// folder owned by this user, or that others may enter, is refused, so nothing in it can be
// planted or read by another account. Error: the system's text.
Result<std::filesystem::path> private_temp_dir();

}  // namespace velmiran::platform

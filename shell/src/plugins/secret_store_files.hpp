#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugins/secret_store_result.hpp"

namespace shell::secret_store {

using FileBytes = std::vector<unsigned char>;

FileBytes random_bytes(std::size_t count);
// `count` random bytes as lower-case hexadecimal text.
std::string random_hex(std::size_t count);

// The whole file, or nothing when there is no file at `path`.
Result<std::optional<FileBytes>> read_file(const std::filesystem::path& path);

enum class Placement { replace, keep_existing };

// Writes `bytes` to a temporary file of the same folder (mode 0600, created with the folder when
// needed), flushes it to disk and renames it to `path`. With `keep_existing`, a file already at
// `path` stays and the answer is false.
Result<bool> write_file_atomically(const std::filesystem::path& path,
                                   std::span<const unsigned char> bytes, Placement placement);

// Renames `path` to "<name>.corrupt-<8 hexadecimal characters>" in its folder, never over another
// file, and answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace shell::secret_store

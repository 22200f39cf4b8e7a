#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/records.hpp"

// File primitives of the proxy folders: whole-file reads and replacement through a temporary
// file beside the target.
namespace velmiran {

// The whole file, or nothing when it cannot be read (with the system's reason in `cause`).
std::optional<std::string> read_file_text(const std::filesystem::path& path);
std::optional<std::string> read_file_text(const std::filesystem::path& path, std::string& cause);

// Writes `bytes` to `temporary` (replacing it), flushes it to disk and renames it over `target`.
// Answers the system's error text of the failed step; the temporary file stays after a failed
// rename.
struct ReplaceFailure {
  enum class Step { write, rename } step;
  std::string cause;
};
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target,
                                           const std::filesystem::path& temporary,
                                           std::string_view bytes);

// The path as text for the page, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether the file system can describe `source_path` (a folder counts).
bool source_exists(const std::string& source_path);

// "Le fichier source est introuvable. …:\n<path>", the answer of every job command whose
// source is gone.
std::string missing_source_text(const std::string& source_path);

// The stems whose path is absolute and names a regular file (links followed), in the order
// sent; the others are left out silently.
std::vector<StemPathArg> present_stems(const std::vector<StemPathArg>& stems);

}  // namespace velmiran

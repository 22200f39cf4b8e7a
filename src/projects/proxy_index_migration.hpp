#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/result.hpp"

namespace velmiran {

// Drops from the proxy cache's "index.json" the entries made from sources under the legacy data
// root, writes the index back (compact, through "index.json.migtmp") and only then deletes their
// folders, so the index never lists a deleted folder. Folders are deleted only for plain ASCII
// letter-and-digit keys. Answers how many entries were dropped; 0 without an index.
// Errors: "lecture index: {}", "index.json invalide: {}", "écriture index: {}",
// "rename index: {}".
Result<std::uint64_t> migrate_proxy_index(const std::filesystem::path& proxy_dir,
                                          const std::string& legacy_root);

}  // namespace velmiran

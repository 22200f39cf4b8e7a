#pragma once

#include <filesystem>
#include <string_view>

#include "commands/result.hpp"
#include "platform/byte_progress.hpp"

namespace velmiran {

// Checks that the SHA-256 of `file` is `expected` (64 hex digits, any letter case). Reads the
// file in 256 KiB pieces, calling `progress` after each and once more with (total, total) at the
// end, total being the file's size (0 when it cannot be read). Never changes or deletes the
// file. Errors are the user's French reasons: "Impossible d'ouvrir le fichier téléchargé {} : {}",
// "Impossible de lire le fichier téléchargé {} : {}" (the system's reason in French) and "Le
// fichier téléchargé n'est pas celui attendu (empreinte SHA-256 différente) : {}", each logging
// its English detail: "open {} for hashing: {}", "read {} for hashing: {}", "SHA256 mismatch:
// expected {}, got {}" (the expected text as given, the computed one in lower case). Blocks; any
// thread.
Result<Nothing> verify_sha256(const std::filesystem::path& file, std::string_view expected,
                              const ProgressFn& progress);

}  // namespace velmiran

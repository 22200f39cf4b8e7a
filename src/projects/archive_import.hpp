#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "projects/archive_progress.hpp"
#include "shell/app.hpp"

namespace velmiran {

struct ArchiveImportResult {
  std::string project_path;
  std::optional<std::string> video_path;
  std::optional<std::string> stems_dir;
  std::optional<std::string> recordings_dir;
};
shell::Json encode(const ArchiveImportResult& result);

// Where an import writes: the destination folder (missing or empty) and the new project's
// stems and recordings folders, resolved only when the manifest declares them.
struct ArchiveImportTargets {
  std::filesystem::path archive_path;
  std::filesystem::path dest_dir;
  std::function<Result<std::filesystem::path>()> stems_dir;
  std::function<Result<std::filesystem::path>()> recordings_dir;
};

// The last component of an entry name split at "/" and "\" (drive, root and "." dropped);
// nothing for "..", or when no name is left.
std::optional<std::string> archive_entry_file_name(std::string_view name);

// Unpacks a `.zezerapkg`. Before anything is written the import is refused when the archive is
// not a regular file or either path is not absolute, when an entry is a link or device, when
// its entries declare more than 100 times the archive's size (beyond 64 MiB), or when they would
// not fit on the destination's volume; no entry is ever written outside the three folders,
// folder entries are skipped, and an entry yielding more than its declared size is refused. A
// refused import removes the files it wrote and the folders it made. One import at a time fills
// a destination: it holds a mark there while it runs, and any other is refused ("Une autre
// importation remplit déjà ce dossier"); the folder of an import that died (its mark left,
// unheld) is emptied and filled again. Every refusal is the user's French reason (a damaged
// archive, a file missing in it, a full disk in the system's words in French), the English
// detail of the ZIP reader in the log.
Result<ArchiveImportResult> import_project_archive_file(const ArchiveImportTargets& targets,
                                                        const ArchiveProgressSink& sink);

// The command: the new project's folders resolved from `project_id`.
Result<ArchiveImportResult> import_project_archive(shell::App& app, const std::string& archive_path,
                                                   const std::string& dest_dir,
                                                   const std::string& project_id);

}  // namespace velmiran

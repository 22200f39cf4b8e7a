#pragma once

#include <archive.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "platform/byte_progress.hpp"
#include "platform/unique_fd.hpp"
#include "shell/files.hpp"

namespace velmiran {

// One entry of a ZIP archive as its central directory describes it.
struct ZipEntryInfo {
  std::string name;
  std::uint64_t size = 0;  // declared uncompressed size
  bool regular = false;    // a file
  bool folder = false;     // neither is a link, device or pipe
};

// Reads a ZIP archive (ZIP64 included) entry by entry through libarchive's seekable reader.
class ZipReader {
 public:
  // Errors (the English detail logged): "Impossible d'ouvrir l'archive {} : {}" (the system's
  // reason in French), "L'archive est endommagée ou n'est pas une archive ZIP : {}".
  static Result<std::shared_ptr<ZipReader>> open(const std::filesystem::path& archive);

  // The next entry, nothing at the end, or "L'archive est endommagée : son entrée n° {} est
  // illisible" (counted from 1; the log has "zip entry {}: {}", index from 0).
  Result<std::optional<ZipEntryInfo>> next();
  // Reads the current entry's data: bytes read, 0 at its end, -1 on failure (see
  // `read_failure`).
  long read(char* buffer, std::size_t size);
  // After a failed `read` of the entry `name`: "L'archive est endommagée : le fichier {} qu'elle
  // contient est illisible", the reader's English logged.
  CommandError read_failure(const std::string& name) const;
  // The current entry's permission bits.
  mode_t mode() const { return mode_; }

 private:
  ZipReader() = default;
  platform::UniqueFd fd_;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader_{nullptr, &archive_read_free};
  std::size_t index_ = 0;
  mode_t mode_ = 0;
};

// A file that replaces its target (`shell::ReplacementFile`), so a link or file already at the
// target is replaced, never followed. Runs of 64 KiB of zeros become holes.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::filesystem::path& target) : file_(target) {}

  bool opened() const { return !file_.error(); }
  int fd() const { return file_.fd(); }
  // False with errno set.
  bool write_all(const char* data, std::size_t size);
  // Sets the size (trailing holes), the mode, syncs and renames; false with errno set.
  bool commit(mode_t mode = 0644);

 private:
  shell::ReplacementFile file_;
  std::uint64_t size_ = 0;
};

// Unpacks the ZIP archive `archive` below `destination`, entries in archive order, missing
// folders created. A name that is empty, starts with "/" or "\", has ":" as its second byte or a
// ".." component (split at "/" and "\") is refused with "L'archive contient un chemin qui
// sortirait du dossier de destination : {}", and the extraction stops there; what was unpacked
// before stays. A name ending with
// "/" or "\" makes a folder; "\" separates folders like "/". Each file is written under a
// temporary name beside its target and renamed over it; it keeps the entry's read and run
// bits, never setuid, setgid, sticky or write access for group and others. `progress` gets
// (bytes written, total of the file entries' sizes) after every 1 MiB piece and (total, total)
// at the end.
// Errors are the user's French reasons: those of `ZipReader`, the unsafe path above,
// "Impossible de créer le dossier {} : {}", "Impossible de créer le fichier {} : {}" and
// "Impossible d'écrire le fichier {} : {}" (the system's reason in French: "Plus d'espace libre
// sur le disque"…). Each logs its English detail: "open zip: {}", "read zip archive: {}",
// "zip entry {}: {}" (index from 0), "unsafe path in zip: {}", "mkdir {}: {}",
// "mkdir parent {}: {}", "create {}: {}", "read {}: {}", "write {}: {}". Blocks; any thread.
Result<Nothing> extract_zip(const std::filesystem::path& archive,
                            const std::filesystem::path& destination, const ProgressFn& progress);

}  // namespace velmiran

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
  // Errors: "open zip: {}", "read zip archive: {}".
  static Result<std::shared_ptr<ZipReader>> open(const std::filesystem::path& archive);

  // The next entry, nothing at the end, or "zip entry {}: {}" (index from 0).
  Result<std::optional<ZipEntryInfo>> next();
  // Reads the current entry's data: bytes read, 0 at its end, -1 on failure (see `error`).
  long read(char* buffer, std::size_t size);
  std::string error() const;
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
// ".." component (split at "/" and "\") is refused with "unsafe path in zip: {}", and the
// extraction stops there; what was unpacked before stays. A name ending with
// "/" or "\" makes a folder; "\" separates folders like "/". Each file is written under a
// temporary name beside its target and renamed over it; it keeps the entry's read and run
// bits, never setuid, setgid, sticky or write access for group and others. `progress` gets
// (bytes written, total of the file entries' sizes) after every 1 MiB piece and (total, total)
// at the end.
// Errors: "open zip: {}", "read zip archive: {}", "zip entry {}: {}" (index from 0),
// "unsafe path in zip: {}", "mkdir {}: {}", "mkdir parent {}: {}", "create {}: {}",
// "read {}: {}", "write {}: {}". Blocks; any thread.
Result<Nothing> extract_zip(const std::filesystem::path& archive,
                            const std::filesystem::path& destination, const ProgressFn& progress);

}  // namespace velmiran

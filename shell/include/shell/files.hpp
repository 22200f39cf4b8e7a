#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/unique_fd.hpp"

namespace shell {

// No bound on a file's size.
inline constexpr std::uint64_t any_size = std::numeric_limits<std::uint64_t>::max();

// The error of a path that names neither a regular file nor a folder (a FIFO, a device, a
// socket), in the user's words: "Ce n'est pas un fichier ordinaire (tube, périphérique ou
// socket)".
std::error_code not_regular_file_error();

// Nothing when `path` names a regular file (links followed), otherwise why not.
std::error_code check_regular_file(const std::filesystem::path& path);

// A user's file opened for reading (links followed), with its size when it was opened. The open
// cannot block on a FIFO, and anything but a regular file is refused on the opened descriptor,
// so a FIFO put in place of a file cannot hold the reader nor a device feed it forever. A file
// larger than `max_size` is refused with "File too large". On a refusal the descriptor is empty
// and `error` says why.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
OpenedFile open_regular_file(const std::filesystem::path& path, std::uint64_t max_size,
                             std::error_code& error);

// The whole content of the regular file at `path`, opened as `open_regular_file` does; on a
// refusal `error` holds the reason and the answer is empty.
std::string read_regular_file(const std::filesystem::path& path, std::error_code& error,
                              std::uint64_t max_size = any_size);

// A file that replaces `target` whole. It is written under a temporary name of its own beside
// the target (".<name>.<random>.tmp", created exclusively and locked while it is written), then
// synced and renamed over the target by `commit`, so a reader, a crash or a power cut sees the
// old content or the new, and two writers of one target never share a file. Uncommitted, it is
// removed. The leftovers of writers that died are removed when the next one of the same target
// starts.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::filesystem::path target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Why the temporary file could not be made; nothing once it is open.
  std::error_code error() const { return error_; }
  int fd() const { return fd_.get(); }
  const std::filesystem::path& temporary_path() const { return path_; }

  std::error_code write_all(std::string_view bytes);
  // Syncs the data, closes and renames over the target (whose folder is synced too). Files
  // made by the thousand, such as those of an unpacked archive, skip the syncs: their maker
  // calls `sync_file_system_of` once at its end.
  enum class Sync { each, none };
  std::error_code commit(Sync sync = Sync::each);

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  UniqueFd fd_;
  std::error_code error_;
  bool committed_ = false;
};

// A new empty file at `path` that appears under its name already locked (flock, exclusive), so
// no one ever finds it there unlocked while its maker lives: made unnamed, locked, then linked
// (or, where unnamed files are not supported, made under a temporary name first). A taken name
// fails with EEXIST, like an exclusive creation. On failure the descriptor is empty and `error`
// says why.
UniqueFd create_locked_file(const std::filesystem::path& path, std::error_code& error);

// Syncs the file system that holds `folder` (the end of `Sync::none` replacements).
void sync_file_system_of(const std::filesystem::path& folder);

// Removes the temporary files that dead writers of `target` left beside it (see
// `ReplacementFile`); those of live writers stay.
void remove_stale_replacements(const std::filesystem::path& target);

// The same for every target in `folder` and its sub-folders down to `depth` levels (links not
// followed): what writers killed in the middle of a file left. Answers how many went.
std::size_t remove_abandoned_replacements_under(const std::filesystem::path& folder, int depth);

}  // namespace shell

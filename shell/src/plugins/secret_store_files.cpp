/*
 * Reads, writes and sets aside the files of the store, and makes the random bytes and names this
 * needs. A write goes to a temporary file in the target's folder, is flushed, and is then renamed,
 * so a reader finds either the former file or the complete new one. Failed system calls come back
 * as a CommandError with the system's text. Descriptor and TemporaryFile clean up on the early
 * returns.
 */
#include "plugins/secret_store_files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "plugins/secret_store_memory.hpp"

namespace shell::secret_store {
namespace {

namespace fs = std::filesystem;

// Collisions of random names are retried this many times before giving up.
constexpr int name_attempts = 8;

// Owns one file descriptor; a negative number means there is none. Copying is forbidden because
// two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so a failed close (a late write error) is seen.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  // Set to -1 by close() even when closing fails, so the destructor does not close a number the
  // system may have given out again.
  int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const fs::path& path() const { return path_; }
  void placed() { path_.clear(); }

 private:
  // Empty once the file is in place, which leaves the destructor nothing to remove.
  fs::path path_;
};

CommandError system_failure(const std::string& what, const fs::path& path, int error) {
  return CommandError(what + " (" + path.string() + ") : " + std::strerror(error));
}

// One write may take fewer bytes than asked: 4 of 10 leaves 6 for the next round. An interrupted
// call is repeated, and a result of 0 counts as failure so the loop cannot spin.
bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing for the caller.
void sync_folder(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

fs::path folder_of(const fs::path& path) {
  // A bare name such as "a.bin" has an empty parent, which open() would refuse.
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

FileBytes random_bytes(std::size_t count) {
  ensure_sodium();
  FileBytes bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

std::string random_hex(std::size_t count) {
  const auto bytes = random_bytes(count);
  // sodium_bin2hex also writes a closing zero: 4 bytes need 9 characters, and 8 remain after
  // pop_back.
  std::string hex(count * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

Result<std::optional<FileBytes>> read_file(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // A missing file is an empty optional, not an error; an existing empty file is a value of zero
    // bytes.
    if (errno == ENOENT) return std::optional<FileBytes>();
    return system_failure("lecture du coffre impossible", path, errno);
  }
  FileBytes bytes;
  unsigned char chunk[16384];
  for (;;) {
    const auto count = ::read(fd.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return system_failure("lecture du coffre impossible", path, errno);
    if (count == 0) return std::optional<FileBytes>(std::move(bytes));
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
}

Result<bool> write_file_atomically(const fs::path& path, std::span<const unsigned char> bytes,
                                   Placement placement) {
  const auto folder = folder_of(path);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return system_failure("création du dossier impossible", folder, error.value());

  std::optional<TemporaryFile> temporary;
  std::optional<Descriptor> fd;
  for (int attempt = 0; attempt < name_attempts && !temporary; ++attempt) {
    fs::path candidate = path;
    // Same folder, because a rename cannot cross file systems. A target "a.bin" may give
    // "a.bin.tmp-1f2e3d4c".
    candidate += ".tmp-" + random_hex(4);
    // O_EXCL refuses a name that exists, so another file is not overwritten; only that case leads
    // to a new attempt.
    fd.emplace(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd->valid())
      temporary.emplace(std::move(candidate));
    else if (errno != EEXIST)
      return system_failure("écriture impossible", candidate, errno);
  }
  if (!temporary) return system_failure("écriture impossible", path, EEXIST);
  // The contents must be on disk before the rename, or a crash could leave `path` naming an
  // incomplete file. The first failing step stops the chain, and the temporary file is removed on
  // return.
  if (!write_all(fd->get(), bytes) || ::fsync(fd->get()) != 0 || !fd->close())
    return system_failure("écriture impossible", temporary->path(), errno);

  // The kernel checks for an existing file and renames in one step, so of two processes placing a
  // file at once only one succeeds; the other answers false.
  const unsigned flags = placement == Placement::keep_existing ? RENAME_NOREPLACE : 0;
  if (::renameat2(AT_FDCWD, temporary->path().c_str(), AT_FDCWD, path.c_str(), flags) != 0) {
    if (errno == EEXIST && placement == Placement::keep_existing) return false;
    return system_failure("écriture impossible", path, errno);
  }
  temporary->placed();
  sync_folder(folder);
  return true;
}

Result<fs::path> move_aside(const fs::path& path) {
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    fs::path aside = path;
    aside += ".corrupt-" + random_hex(4);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder(folder_of(path));
      return aside;
    }
    // A taken name leads to another random one; other errors, such as a missing source, end at
    // once.
    if (errno != EEXIST) return system_failure("mise à l'écart du coffre impossible", path, errno);
  }
  return system_failure("mise à l'écart du coffre impossible", path, EEXIST);
}

}  // namespace shell::secret_store

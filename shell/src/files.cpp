/*
 * Reads regular files up to a size bound, and replaces files so that a reader of the target sees
 * the old content or the new, not a half-written one. A ReplacementFile is built, filled with
 * write_all, then committed: it writes under a temporary name beside the target and renames it
 * over. The lock its writer holds tells a live temporary file from an abandoned one, which the
 * next replacement of that target or a folder sweep removes. create_locked_file instead makes a
 * new file that is already locked when its name appears.
 */
#include "shell/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace shell {
namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  // The user's words: a tube, a device or a socket offered where a file is expected.
  std::string message(int) const override {
    return "Ce n'est pas un fichier ordinaire (tube, périphérique ou socket)";
  }
};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Temporary names keep within the system's 255 bytes whatever the target's name.
constexpr std::size_t kept_name_bytes = 200;
constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t random_digits = 8;

// For notes.txt the prefix is ".notes.txt." and a whole name ".notes.txt.0a1b2c3d.tmp". The
// longest comes to 1 + 200 + 1 + 8 + 4 = 214 bytes.
std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string().substr(0, kept_name_bytes) + ".";
}

std::string random_digits_text() {
  unsigned value = 0;
  // The fallback may repeat a value; callers create their files with O_EXCL, so a clash shows as
  // an error and does not overwrite.
  if (::getrandom(&value, sizeof value, 0) != sizeof value) {
    value = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
  }
  char text[random_digits + 1];
  // Padded with zeros, since is_temporary_name accepts only the exact length.
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + random_digits + temporary_suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(temporary_suffix)) return false;
  const auto digits = name.substr(prefix.size(), random_digits);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A temporary name of any target: ".", the target's name, ".", the digits and ".tmp".
bool is_any_temporary_name(std::string_view name) {
  // The tail is 1 + 8 + 4 = 13 bytes, so the shortest name accepted has 15, such as
  // ".a.0a1b2c3d.tmp".
  const auto tail = 1 + random_digits + temporary_suffix.size();
  if (name.size() < 2 + tail || !name.starts_with('.')) return false;
  const auto at = name.size() - tail;
  return name[at] == '.' && is_temporary_name(name.substr(at), ".");
}

// A writer holds its lock from the moment it has written anything: an unlocked temporary file
// with content has lost its writer.
bool remove_if_abandoned(int folder, const char* name) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a pipe with no writer from blocking
  // the open.
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // An empty file is spared: ReplacementFile creates its file before it locks it, and in that gap
  // the file is unlocked but alive.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
    return false;
  return ::unlinkat(folder, name, 0) == 0;
}

void sync_folder(const std::filesystem::path& folder) {
  // A rename changes the folder, which syncing the file does not cover. A failure here is ignored.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::error_code not_regular_file_error() {
  static const FileCategory category;
  // The value must not be zero, which an error_code takes for success.
  return {1, category};
}

std::error_code check_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(status.st_mode)) return not_regular_file_error();
  return {};
}

OpenedFile open_regular_file(const std::filesystem::path& path, std::uint64_t max_size,
                             std::error_code& error) {
  // Devices are refused before they are opened, since opening some of them acts.
  error = check_regular_file(path);
  if (error) return {};
  OpenedFile file{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))};
  // Checked again on the descriptor, because the path may have come to name something else between
  // the first check and the open.
  struct stat status {};
  if (!file.fd || ::fstat(file.fd.get(), &status) != 0) {
    error = last_error();
    return {};
  }
  if (S_ISDIR(status.st_mode)) error = std::make_error_code(std::errc::is_a_directory);
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) error = not_regular_file_error();
  if (!error && static_cast<std::uint64_t>(status.st_size) > max_size) {
    error = std::make_error_code(std::errc::file_too_large);
  }
  if (error) return {};
  file.size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

std::string read_regular_file(const std::filesystem::path& path, std::error_code& error,
                              std::uint64_t max_size) {
  auto file = open_regular_file(path, max_size, error);
  if (error) return {};
  std::string content;
  // Just a hint: a file that reports size 0 and still has content is read to its end by the loop.
  content.reserve(static_cast<std::size_t>(file.size));
  char buffer[64 * 1024];
  while (true) {
    const auto count = ::read(file.fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = last_error();
      return {};
    }
    if (count == 0) return content;
    // A file that grows while it is read stops at its bound all the same.
    if (content.size() + static_cast<std::size_t>(count) > max_size) {
      error = std::make_error_code(std::errc::file_too_large);
      return {};
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

// Fails if `path` already exists, since linking does not replace a file. The lock lasts as long as
// the returned descriptor stays open.
UniqueFd create_locked_file(const std::filesystem::path& path, std::error_code& error) {
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // An unnamed file leaves nothing behind if the process dies before the link. Where the file
  // system has no O_TMPFILE the open fails, and the named way below is taken.
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) {
    const auto unnamed = "/proc/self/fd/" + std::to_string(fd.get());
    // Locked first, linked second, so nobody can find the file by its name and lock it before its
    // creator. The link goes through /proc because linking a bare descriptor needs a privilege.
    if (::flock(fd.get(), LOCK_EX) != 0 ||
        ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = last_error();
      return {};
    }
    error = {};
    return fd;
  }
  const auto named = folder / ("." + path.filename().string() + "." + random_digits_text() +
                               std::string(temporary_suffix));
  fd.reset(::open(named.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || ::flock(fd.get(), LOCK_EX) != 0) {
    error = last_error();
    if (fd) ::unlink(named.c_str());
    return {};
  }
  const bool linked = ::link(named.c_str(), path.c_str()) == 0;
  // Taken before the unlink below, which may change errno.
  error = linked ? std::error_code() : last_error();
  ::unlink(named.c_str());
  if (!linked) return {};
  return fd;
}

void sync_file_system_of(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::syncfs(fd.get());
}

void remove_stale_replacements(const std::filesystem::path& target) {
  const auto folder_path = target.parent_path();
  UniqueFd folder(
      ::open(folder_path.empty() ? "." : folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and the folder's
  // own stays usable for the calls relative to it.
  DIR* listing = ::fdopendir(::dup(folder.get()));
  if (!listing) return;
  const auto prefix = temporary_prefix(target);
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_name(entry->d_name, prefix)) remove_if_abandoned(folder.get(), entry->d_name);
  }
  ::closedir(listing);
}

// A depth of 0 looks in `folder` alone, 1 in its direct subfolders too. Linked folders are not
// entered. Returns how many files were removed; a folder that cannot be opened counts 0.
std::size_t remove_abandoned_replacements_under(const std::filesystem::path& folder, int depth) {
  UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!opened) return 0;
  DIR* listing = ::fdopendir(::dup(opened.get()));
  if (!listing) return 0;
  std::size_t removed = 0;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // Some file systems do not report the type in the listing, so those entries are asked for one
    // by one.
    const bool is_folder =
        entry->d_type == DT_DIR ||
        (entry->d_type == DT_UNKNOWN &&
         ::fstatat(opened.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode));
    if (is_folder) {
      folders.emplace_back(name);
    } else if (is_any_temporary_name(name) && remove_if_abandoned(opened.get(), entry->d_name)) {
      ++removed;
    }
  }
  ::closedir(listing);
  // Subfolders wait until the listing is closed, so each level keeps only its folder's descriptor
  // open.
  if (depth > 0) {
    for (const auto& name : folders) {
      removed += remove_abandoned_replacements_under(folder / name, depth - 1);
    }
  }
  return removed;
}

ReplacementFile::ReplacementFile(std::filesystem::path target) : target_(std::move(target)) {
  remove_stale_replacements(target_);
  const auto prefix = temporary_prefix(target_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    path_ = target_.parent_path() / (prefix + random_digits_text() + std::string(temporary_suffix));
    // The mode 0666 leaves the final permissions to the process's umask. O_EXCL makes a taken name
    // fail with EEXIST, the one error worth another attempt.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd_ || errno != EEXIST) break;
  }
  if (!fd_) {
    error_ = last_error();
    return;
  }
  if (::flock(fd_.get(), LOCK_EX) != 0) error_ = last_error();
}

ReplacementFile::~ReplacementFile() {
  // After a commit the temporary name is gone, and without a descriptor this object created none.
  if (fd_ && !committed_) ::unlink(path_.c_str());
}

std::error_code ReplacementFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    // A write may take fewer bytes than offered; the rest goes in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code ReplacementFile::commit(Sync sync) {
  if (error_) return error_;
  // The content reaches the disk before the name does: the other order could leave the target
  // empty or cut short after a crash.
  if (sync == Sync::each && ::fsync(fd_.get()) != 0) return last_error();
  if (::rename(path_.c_str(), target_.c_str()) != 0) return last_error();
  committed_ = true;
  // The lock goes only after the rename, so no sweep can take the finished file for an abandoned
  // one.
  fd_.close();
  if (sync == Sync::each) sync_folder(target_.parent_path());
  return {};
}

}  // namespace shell

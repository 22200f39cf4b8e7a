/*
 * Gives the process one private temporary folder, and makes uniquely named folders and files where
 * callers ask. A request for the private folder tests the remembered one on disk and, if it no
 * longer fits, makes another: mkdtemp, then a locked owner file, then a sweep of abandoned
 * siblings. The lock is how processes see each other: the kernel drops it once its last descriptor
 * closes, a crash included.
 */
#include "platform/private_temp.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "platform/french_system_error.hpp"
#include "platform/unique_fd.hpp"
#include "shell/files.hpp"

namespace velmiran::platform {

namespace {

constexpr std::string_view owner_file = ".owner";

// The user id in the name lets the sweep pick out this user's folders in a shared temporary
// directory.
std::string own_prefix() {
  return "velmiran-" + std::to_string(::getuid());
}

// A folder of this user that no one else may enter or change (links not followed).
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat status {};
  // 0700 passes; 0750 fails, as any group or other bit is refused.
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::getuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The process's own folder, in use while its owner file stays locked through `lock`.
struct OwnFolder {
  std::filesystem::path base;
  std::filesystem::path path;
  UniqueFd lock;
};

// The owner file appears already locked, so a sweeper never finds it free while its folder is
// being made; a folder without one is left alone.
bool lock_owner_file(const std::filesystem::path& folder, UniqueFd& lock) {
  std::error_code error;
  lock = shell::create_locked_file(folder / owner_file, error);
  // The caller reads the cause from errno, as it does after mkdtemp.
  if (error) errno = error.value();
  return static_cast<bool>(lock);
}

bool has_owner_file(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat((folder / owner_file).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whether the owner file of `folder` exists and no live process holds it.
bool abandoned(const std::filesystem::path& folder) {
  // With O_NOFOLLOW a link in place of the owner file fails to open, and the folder is left alone.
  UniqueFd owner(::open((folder / owner_file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for its holder.
  return owner && ::flock(owner.get(), LOCK_EX | LOCK_NB) == 0;
}

// Removes this user's folders of processes that ended.
void sweep_ended_folders(const std::filesystem::path& base, const std::filesystem::path& own) {
  const auto prefix = own_prefix();
  std::error_code error;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end;
       it.increment(error)) {
    const auto& folder = it->path();
    const auto name = folder.filename().string();
    // The 7 is the dash plus mkdtemp's six characters: for uid 1000 the prefix has 13 characters
    // and a match 20. The name tests come first, so entries with other names are never opened or
    // locked.
    const bool ended = name.size() == prefix.size() + 7 && name.starts_with(prefix + "-") &&
                       folder != own && is_private_folder(folder) && abandoned(folder);
    if (ended) remove_tree_quietly(folder);
  }
}

Result<OwnFolder> make_own_folder(const std::filesystem::path& base) {
  const auto failure = [&base](int error) {
    return "aucun dossier privé ne peut être créé dans " + base.string() + " : " +
           french_system_error(error);
  };
  // mkdtemp writes the chosen characters over the X's in place, so afterwards this string is the
  // real path.
  auto pattern = (base / (own_prefix() + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return failure(errno);
  OwnFolder own{base, pattern, {}};
  if (!lock_owner_file(own.path, own.lock)) {
    // Saved first, since the removal may overwrite errno.
    const int error = errno;
    remove_tree_quietly(own.path);
    return failure(error);
  }
  sweep_ended_folders(base, own.path);
  return own;
}

}  // namespace

Result<std::filesystem::path> private_temp_dir() {
  static std::mutex lock;
  static std::optional<OwnFolder> own;
  // Held through the creation too, so threads that arrive together on the first call get the same
  // folder.
  std::lock_guard guard(lock);
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  if (own && own->base == base && is_private_folder(own->path) && has_owner_file(own->path)) {
    return own->path;
  }
  auto made = make_own_folder(base);
  if (!made.ok()) return made.error();
  own = std::move(made.value());
  return own->path;
}

std::uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative count would turn into a huge number in the unsigned cast.
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent,
                                                std::string_view stem) {
  auto pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return french_system_error(errno);
  return std::filesystem::path(pattern);
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& parent,
                                                 std::string_view prefix, std::string_view suffix) {
  auto pattern = (parent / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // The suffix length tells mkostemps where the six X's end: 4 for ".wav".
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return french_system_error(errno);
  ::close(fd);
  return std::filesystem::path(pattern);
}

std::string random_alphanumeric(std::size_t count) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text(count, ' ');
  for (auto& c : text) c = alphabet[pick(source)];
  return text;
}

void remove_tree_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  // The error_code overload reports failures instead of throwing them; a link is removed, not
  // followed.
  std::filesystem::remove_all(path, ignored);
}

}  // namespace velmiran::platform

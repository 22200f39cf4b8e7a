#include "platform/private_temp.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>

#include "platform/system_error_text.hpp"

namespace velmiran::platform {

Result<std::filesystem::path> private_temp_dir() {
  std::error_code error;
  auto system_temp = std::filesystem::temp_directory_path(error);
  if (error) system_temp = "/tmp";
  const auto folder = system_temp / ("velmiran-" + std::to_string(getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error_text(errno);
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return system_error_text(errno);
  const bool private_folder = S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
                              (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  if (!private_folder) return system_error_text(EACCES);
  return folder;
}

std::uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent,
                                                std::string_view stem) {
  auto pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return system_error_text(errno);
  return std::filesystem::path(pattern);
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& parent,
                                                 std::string_view prefix, std::string_view suffix) {
  auto pattern = (parent / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return system_error_text(errno);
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
  std::filesystem::remove_all(path, ignored);
}

}  // namespace velmiran::platform

#include "shell/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/unique_fd.hpp"

namespace shell {
namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::error_code not_regular_file_error() {
  static const FileCategory category;
  return {1, category};
}

std::error_code check_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(status.st_mode)) return not_regular_file_error();
  return {};
}

std::string read_regular_file(const std::filesystem::path& path, std::error_code& error) {
  error = check_regular_file(path);
  if (error) return {};
  // Non-blocking, so that a FIFO put in place after the check cannot hold the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) {
    error = last_error();
    return {};
  }
  if (!S_ISREG(status.st_mode)) {
    error = not_regular_file_error();
    return {};
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[64 * 1024];
  while (true) {
    const auto count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = last_error();
      return {};
    }
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace shell

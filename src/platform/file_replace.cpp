#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "shell/files.hpp"

namespace velmiran {
namespace {

// Unlinks the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target)
      : path_(target.string() + ".tmp-XXXXXX") {
    fd_.reset(mkostemp(path_.data(), O_CLOEXEC));
    created_ = static_cast<bool>(fd_);
  }
  ~TemporaryFile() {
    if (created_ && !committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool opened() const { return created_; }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // Readable by others like any cache file, then closed and renamed over `target`.
  bool commit(const std::filesystem::path& target) {
    if (::fchmod(fd_.get(), 0644) != 0 || fd_.close() != 0) return false;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  std::string path_;
  platform::UniqueFd fd_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace

Result<Nothing> replace_file_contents(const std::filesystem::path& target, std::string_view bytes) {
  TemporaryFile file(target);
  if (!file.opened() || !file.write_all(bytes) || !file.commit(target)) {
    return platform::system_error_text(errno);
  }
  return Nothing{};
}

Result<Nothing> replace_file_streaming(
    const std::filesystem::path& target,
    const std::function<Result<Nothing>(const ByteWriter&)>& produce) {
  TemporaryFile file(target);
  if (!file.opened()) return platform::system_error_text(errno);
  auto produced = produce([&file](std::string_view bytes) { return file.write_all(bytes); });
  if (!produced.ok()) return produced;
  if (!file.commit(target)) return platform::system_error_text(errno);
  return Nothing{};
}

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  std::error_code error;
  auto bytes = shell::read_regular_file(file, error);
  // The error is named explicitly: a plain text would be taken for the content.
  if (error) return CommandError(error.message());
  return bytes;
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace velmiran

/*
 * Writes files through a `shell::ReplacementFile` and reads them back whole. Both writers follow
 * one order: create the replacement, check its `error()`, write, then `commit`, the step that
 * touches the target.
 */
#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/system_error_text.hpp"
#include "shell/files.hpp"

namespace velmiran {
namespace {

// Readable by others like any cache file.
Result<Nothing> commit(shell::ReplacementFile& file) {
  // The mode is set before the commit, so the target's name never shows a file with other
  // permissions. `fchmod` ignores the umask.
  if (::fchmod(file.fd(), 0644) != 0) return platform::system_error_text(errno);
  if (auto error = file.commit()) return platform::system_error_text(error.value());
  return Nothing{};
}

}  // namespace

Result<Nothing> replace_file_contents(const std::filesystem::path& target, std::string_view bytes) {
  shell::ReplacementFile file(target);
  if (file.error()) return platform::system_error_text(file.error().value());
  if (auto error = file.write_all(bytes)) return platform::system_error_text(error.value());
  return commit(file);
}

Result<Nothing> replace_file_streaming(
    const std::filesystem::path& target,
    const std::function<Result<Nothing>(const ByteWriter&)>& produce) {
  shell::ReplacementFile file(target);
  if (file.error()) return platform::system_error_text(file.error().value());
  auto produced = produce([&file](std::string_view bytes) {
    const auto error = file.write_all(bytes);
    // A `ByteWriter` answers only true or false, so the reason travels in errno.
    errno = error.value();
    return !error;
  });
  // The answer of `produce` alone decides here whether the commit is reached, so it must turn a
  // false from the writer into an error.
  if (!produced.ok()) return produced;
  return commit(file);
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

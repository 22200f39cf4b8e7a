/*
 * Reads whole files, replaces files through a temporary one, and checks the source and stem paths
 * sent with job commands. Failures come back as values: an empty optional, a false, or a
 * ReplaceFailure that names the failed step.
 */
#include "proxy/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "log/utf8.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "shell/files.hpp"

namespace velmiran {
namespace {

// Loops because write may accept fewer bytes than asked; the view shrinks by what was taken until
// it is empty. Empty input succeeds without a call.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    // A signal that interrupts the call before any byte was written is no failure, so the same
    // bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
  std::string ignored;
  return read_file_text(path, ignored);
}

std::optional<std::string> read_file_text(const std::filesystem::path& path, std::string& cause) {
  std::error_code error;
  auto text = shell::read_regular_file(path, error);
  if (error) {
    cause = error.message();
    return std::nullopt;
  }
  return text;
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target,
                                           const std::filesystem::path& temporary,
                                           std::string_view bytes) {
  // O_TRUNC discards leftovers of an earlier attempt, and O_NOFOLLOW makes the open fail when the
  // temporary name is a symbolic link.
  platform::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  // The flush comes before the rename, so a crash cannot leave the target name on data that never
  // reached the disk.
  if (!fd || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
    return ReplaceFailure{ReplaceFailure::Step::write, platform::system_error_text(errno)};
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return ReplaceFailure{ReplaceFailure::Step::rename, platform::system_error_text(errno)};
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) {
  return log::decode_utf8_lossy(path.native());
}

bool source_exists(const std::string& source_path) {
  struct stat info {};
  return ::stat(source_path.c_str(), &info) == 0;
}

std::string missing_source_text(const std::string& source_path) {
  return "Le fichier source est introuvable. Il a peut-être été déplacé ou son volume "
         "déconnecté:\n" +
         source_path;
}

std::vector<StemPathArg> present_stems(const std::vector<StemPathArg>& stems) {
  std::vector<StemPathArg> present;
  for (const auto& stem : stems) {
    std::error_code ignored;
    // A relative path is refused because it would depend on the working directory of the process.
    if (std::filesystem::path(stem.path).is_absolute() &&
        std::filesystem::is_regular_file(stem.path, ignored)) {
      present.push_back(stem);
    }
  }
  return present;
}

}  // namespace velmiran

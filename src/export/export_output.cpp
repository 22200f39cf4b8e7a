/*
 * Lets an export be written to a private temporary file and delivers it to its destination only
 * once complete. Delivery copies it into a hidden file in the destination's folder and renames
 * that into place, so the destination name never shows a half-written copy. The temporary file is
 * deleted with its owning object, except when delivery fails, where it is kept and its path
 * reported.
 */
#include "export/export_output.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/french_system_error.hpp"
#include "platform/private_temp.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using platform::french_system_error;
using platform::UniqueFd;

constexpr std::size_t copy_block = 1'048'576;

std::string kind_name(ExportKind kind) {
  return kind == ExportKind::audio ? "audio" : "video";
}

// The process's file-creation mask, read without changing it.
mode_t current_umask() {
  // The umask() call can only return the mask by replacing it, which would briefly affect other
  // threads, so it is read from /proc. The digits are octal; 022 is the fallback when the entry
  // cannot be found.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      std::string octal;
      status >> octal;
      return static_cast<mode_t>(std::stoul(octal, nullptr, 8));
    }
  }
  return 022;
}

struct CopyFailure {
  bool cancelled = false;
  std::string why;
};

// The copy into `staging` (an open hidden file) and the rename onto the destination.
std::optional<CopyFailure> copy_and_rename(const fs::path& source, int staging_fd,
                                           const fs::path& staging, const fs::path& destination,
                                           const std::atomic<bool>& cancel) {
  UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return CopyFailure{false, french_system_error(errno)};
  std::vector<char> block(copy_block);
  while (true) {
    // Checked before each block, so a cancellation waits for at most one block of 1 MiB.
    if (cancel.load()) return CopyFailure{true, {}};
    const ssize_t got = ::read(input.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CopyFailure{false, french_system_error(errno)};
    if (got == 0) break;
    if (!platform::write_all(staging_fd, block.data(), static_cast<std::size_t>(got))) {
      return CopyFailure{false, french_system_error(errno)};
    }
  }
  // mkostemp creates the file readable by its owner only; this gives it the usual mode, 0644 under
  // a mask of 022. The sync comes before the rename so that a crash cannot leave the final name on
  // unwritten data.
  if (::fchmod(staging_fd, 0666 & ~current_umask()) != 0 || ::fsync(staging_fd) != 0) {
    return CopyFailure{false, french_system_error(errno)};
  }
  if (cancel.load()) return CopyFailure{true, {}};
  // The rename replaces an existing destination in one step, which works because both names are in
  // the same folder. After it, a cancellation no longer has any effect.
  if (::rename(staging.c_str(), destination.c_str()) != 0) {
    return CopyFailure{false, french_system_error(errno)};
  }
  return std::nullopt;
}

}  // namespace

ExportTempOutput::ExportTempOutput(ExportTempOutput&& other) noexcept
    : path_(std::move(other.path_)), kind_(other.kind_), kept_(other.kept_) {
  // Marks the moved-from object as kept, so its destructor does not delete the file that now
  // belongs to the new one.
  other.kept_ = true;
}

ExportTempOutput::~ExportTempOutput() {
  if (kept_ || path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

Result<ExportTempOutput> create_export_temp_file_like(const fs::path& destination,
                                                      ExportKind kind) {
  return create_export_temp_file(kind, destination.extension().string());
}

Result<ExportTempOutput> create_export_temp_file(ExportKind kind, const std::string& extension) {
  const auto failure = [kind](const std::string& why) {
    return std::string("Création du fichier ") + (kind == ExportKind::audio ? "audio" : "vidéo") +
           " temporaire impossible : " + why;
  };
  auto folder = platform::private_temp_dir();
  if (!folder.ok()) return failure(folder.error().value.get<std::string>());
  auto pattern = (folder.value() / ("velmiran-" + kind_name(kind) + "-XXXXXX")).string();
  pattern += extension;
  // The suffix length tells mkostemps where the X's end; it overwrites them in place, so `pattern`
  // then holds the real path. The descriptor closes on return and the file stays.
  UniqueFd file(::mkostemps(pattern.data(), static_cast<int>(extension.size()), O_CLOEXEC));
  if (!file) return failure(french_system_error(errno));
  return ExportTempOutput(pattern, kind);
}

Result<Nothing> persist_export_output(ExportTempOutput output, const fs::path& destination,
                                      const std::atomic<bool>& cancel) {
  if (cancel.load()) return "cancelled";
  const auto folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  auto pattern =
      (folder / ("." + std::string("velmiran-") + kind_name(output.kind()) + "-XXXXXX")).string();
  UniqueFd staging(::mkostemp(pattern.data(), O_CLOEXEC));
  std::optional<CopyFailure> failure;
  if (!staging) {
    failure = CopyFailure{false, french_system_error(errno)};
  } else {
    failure = copy_and_rename(output.path(), staging.get(), pattern, destination, cancel);
    if (failure) ::unlink(pattern.c_str());
  }
  if (!failure) return Nothing{};  // the temporary output is deleted as `output` is dropped
  // A cancellation during a failing copy counts as cancelled, and the temporary file is then
  // deleted as well.
  if (failure->cancelled || cancel.load()) return "cancelled";
  // Must come before returning, or the destructor would delete the very file the message points
  // to.
  output.keep();
  const bool audio = output.kind() == ExportKind::audio;
  return std::string(audio ? "L'audio est prêt" : "La vidéo est prête") +
         ", mais son enregistrement dans " + destination.string() + " a échoué : " + failure->why +
         ". Vous pouvez récupérer le fichier complet ici : " + output.path().string();
}

}  // namespace velmiran

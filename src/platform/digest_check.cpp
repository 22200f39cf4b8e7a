/*
 * Streams a file through SHA-256 and compares the hex text of the digest with the expected one.
 * The file is read into one fixed buffer, so its size does not affect memory use. Failures pass
 * through `failure`, which gives the caller the French text and the log the English one.
 */
#include "platform/digest_check.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "log/file.hpp"
#include "platform/french_system_error.hpp"
#include "platform/sha256.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"

namespace velmiran {
namespace {

constexpr std::size_t hash_buffer_size = 256 * 1024;

// Neither view needs a terminating zero, since the common size, checked first, bounds the
// comparison.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         g_ascii_strncasecmp(a.data(), b.data(), static_cast<gsize>(a.size())) == 0;
}

// The user's French reason; the English detail goes to the log.
CommandError failure(std::string reason, const std::string& detail) {
  log::warn("velmiran::digest", "[digest] " + detail);
  return CommandError(std::move(reason));
}

// `error` is the errno value taken at the call, before the string building and logging here can
// change errno.
CommandError reading_failure(std::string_view what, const std::filesystem::path& file,
                             std::string_view detail, int error) {
  return failure(
      std::string(what) + " " + file.string() + " : " + platform::french_system_error(error),
      std::string(detail) + " " + file.string() +
          " for hashing: " + platform::system_error_text(error));
}

}  // namespace

Result<Nothing> verify_sha256(const std::filesystem::path& file, std::string_view expected,
                              const ProgressFn& progress) {
  std::error_code size_error;
  const auto size = std::filesystem::file_size(file, size_error);
  // An unknown size does not stop the check; `done` then runs past a total of 0.
  const std::uint64_t total = size_error ? 0 : size;

  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return reading_failure("Impossible d'ouvrir le fichier téléchargé", file, "open", errno);

  platform::Sha256 hash;
  std::vector<unsigned char> buffer(hash_buffer_size, 0);
  std::uint64_t done = 0;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal arrived before any byte was read, so nothing is lost by reading again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return reading_failure("Impossible de lire le fichier téléchargé", file, "read", errno);
    }
    // An empty file gets here on the first read, and the digest of no bytes is compared.
    if (got == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
    progress(done, total);
  }
  progress(total, total);

  const auto computed = platform::hex_digits(hash.finish());
  if (!same_ignoring_ascii_case(expected, computed)) {
    return failure(
        "Le fichier téléchargé n'est pas celui attendu (empreinte SHA-256 différente) : " +
            file.string(),
        "SHA256 mismatch: expected " + std::string(expected) + ", got " + computed);
  }
  return Nothing{};
}

}  // namespace velmiran

/*
 * Checks the French text given for system errors, whether they come as a bare errno value or as a
 * std::error_code. A table sends each known error through the three ways in, then calls that
 * really fail show that the codes of the kernel and of std::filesystem lead to the same texts.
 * Errors of an unrelated category keep their own message.
 */
#include "platform/french_system_error.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>

namespace {

using velmiran::platform::french_system_error;

struct KnownError {
  int error;
  std::string text;
};

TEST(FrenchSystemError, CommonErrorsInFrenchOthersByNumber) {
  // EACCES and EPERM share one text. EPROTO has none of its own, so it is shown by number.
  const KnownError known[] = {
      {ENOSPC, "Plus d'espace libre sur le disque"},
      {EACCES, "Permission refusée"},
      {EPERM, "Permission refusée"},
      {ENOENT, "Fichier ou dossier introuvable"},
      {EROFS, "Support en lecture seule"},
      {EEXIST, "Le fichier existe déjà"},
      {EISDIR, "C'est un dossier, pas un fichier"},
      {EDQUOT, "Quota de disque dépassé"},
      {EIO, "Erreur de lecture ou d'écriture sur le disque"},
      {ETIMEDOUT, "Délai d'attente dépassé"},
      {EPROTO, "Erreur système n° " + std::to_string(EPROTO)},
  };
  for (const auto& [error, text] : known) {
    EXPECT_EQ(french_system_error(error), text) << error;
    EXPECT_EQ(french_system_error(std::error_code(error, std::generic_category())), text) << error;
    EXPECT_EQ(french_system_error(std::error_code(error, std::system_category())), text) << error;
  }
}

// The errors the system really gives: a full disk, a missing file, a folder over a file.
TEST(FrenchSystemError, ErrorsOfRealCalls) {
  // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_LT(::write(full, "x", 1), 0);
  EXPECT_EQ(french_system_error(errno), "Plus d'espace libre sur le disque");
  ::close(full);

  std::error_code missing;
  // With an error_code argument, file_size() reports failure by this value instead of throwing.
  EXPECT_EQ(std::filesystem::file_size("/nonexistent/velmiran-file", missing),
            static_cast<std::uintmax_t>(-1));
  EXPECT_EQ(french_system_error(missing), "Fichier ou dossier introuvable");

  std::error_code over_file;
  // /dev/null is a device, so making a folder below it fails with ENOTDIR.
  std::filesystem::create_directory("/dev/null/sub", over_file);
  EXPECT_EQ(french_system_error(over_file), "Un élément du chemin n'est pas un dossier");
}

TEST(FrenchSystemError, OtherCategoriesKeepTheirMessage) {
  // Numbers of this category can equal errno values, so the category has to be looked at before
  // the number.
  const auto error = std::make_error_code(std::future_errc::no_state);
  EXPECT_EQ(french_system_error(error), error.message());
}

}  // namespace

/*
 * Checks a file's SHA-256 verification from four sides: the result, the French error text, the
 * English log line and the progress calls. Tests go through the fixture's verify, which records
 * each progress call as a pair of bytes done and total. Where the log matters, it is captured
 * before the verification that should write to it.
 */
#include "platform/digest_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// SHA-256 of "abc" and of empty input (FIPS 180-2 examples).
constexpr const char* abc_digest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* empty_digest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string upper(std::string text) {
  // The unsigned char parameter matters: std::toupper is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class VerifySha256 : public ::testing::Test {
 protected:
  void SetUp() override { root_ = testing_support::temporary_home.fresh_folder("digest-check"); }

  fs::path file_with(const std::string& name, const std::string& content) {
    const auto path = root_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Calls add up in calls_ over a whole test, and each test starts with an empty list because it
  // gets its own fixture object.
  velmiran::Result<velmiran::Nothing> verify(const fs::path& file, const std::string& expected) {
    return velmiran::verify_sha256(file, expected, [this](std::uint64_t done, std::uint64_t total) {
      calls_.emplace_back(done, total);
    });
  }

  fs::path root_;
  Calls calls_;
};

TEST_F(VerifySha256, MatchesTheDigestInEitherLetterCaseAndOnlyAtFullLength) {
  const auto file = file_with("abc.txt", "abc");
  const std::string digest = abc_digest;
  // The 63-digit prefix and the 65-digit extension would pass a comparison that stopped at the
  // shorter text. The reversed digest has the right length and digits, so only their order gives
  // it away.
  const struct {
    std::string expected;
    bool matches;
  } cases[] = {
      {digest, true},
      {upper(digest), true},
      {digest.substr(0, 63), false},
      {digest + "0", false},
      {"", false},
      {std::string(digest.rbegin(), digest.rend()), false},
  };
  for (const auto& [expected, matches] : cases) {
    // A new capture for each case, so the check on how the log starts cannot be met by an earlier
    // case's line.
    const log_test::CapturedLog log;
    const auto result = verify(file, expected);
    EXPECT_EQ(result.ok(), matches) << expected;
    if (!matches) {
      EXPECT_EQ(result.error().value,
                "Le fichier téléchargé n'est pas celui attendu (empreinte SHA-256 différente) : " +
                    file.string());
      // The English detail, digests masked as the log masks them, is for the log.
      EXPECT_TRUE(
          log.messages("velmiran::digest").starts_with("[digest] SHA256 mismatch: expected "))
          << log.messages("velmiran::digest");
    }
  }
  EXPECT_TRUE(fs::exists(file)) << "the file is never deleted";
}

TEST_F(VerifySha256, AnEmptyFileReportsOnceWithZeros) {
  const auto file = file_with("empty", "");
  EXPECT_TRUE(verify(file, empty_digest).ok());
  // No piece is read, so the closing call is the only one.
  EXPECT_EQ(calls_, (Calls{{0, 0}}));
}

TEST_F(VerifySha256, ReportsEachPieceAndTheEnd) {
  // 600 KiB is 614400 bytes: two full pieces of 262144 bytes bring the count to 524288, the
  // remaining 90112 reach the total, and the closing call repeats it. The calls arrive even though
  // the digest then fails to match.
  const std::string content(600 * 1024, 'v');
  const auto file = file_with("big", content);
  const auto result = verify(file, std::string(64, '0'));
  ASSERT_FALSE(result.ok());
  const std::uint64_t total = content.size();
  EXPECT_EQ(calls_, (Calls{{262144, total}, {524288, total}, {total, total}, {total, total}}));
}

TEST_F(VerifySha256, AFileWithoutAKnownSizeReportsAgainstZero) {
  // /proc files announce a size of 0 and still have content.
  ASSERT_FALSE(verify("/proc/self/status", empty_digest).ok());
  // At least one piece and the closing call; it also keeps front() and back() off an empty list.
  ASSERT_GE(calls_.size(), 2u);
  EXPECT_GT(calls_.front().first, 0u);
  EXPECT_EQ(calls_.front().second, 0u);
  // The closing call gives the announced size, not the bytes read, so the count falls back to 0
  // here.
  EXPECT_EQ(calls_.back(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST_F(VerifySha256, FilesThatCannotBeReadAreReported) {
  const auto missing = root_ / "missing.zip";
  const auto not_found = verify(missing, abc_digest);
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error().value, "Impossible d'ouvrir le fichier téléchargé " +
                                         missing.string() + " : Fichier ou dossier introuvable");

  // Captured only after the missing file was tried, so the exact comparison below sees the
  // folder's line alone.
  const log_test::CapturedLog log;
  // On Linux a folder can be opened for reading and fails only at the read, hence a different
  // message from the missing file's.
  const auto folder = verify(root_, abc_digest);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().value, "Impossible de lire le fichier téléchargé " + root_.string() +
                                      " : C'est un dossier, pas un fichier");
  EXPECT_EQ(log.messages("velmiran::digest"),
            "[digest] read " + root_.string() + " for hashing: Is a directory\n");
  // Covers both failures: neither reported any progress.
  EXPECT_TRUE(calls_.empty());
}

}  // namespace

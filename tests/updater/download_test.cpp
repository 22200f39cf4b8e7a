/*
 * Follows an update package from the server to verified bytes: the signature check alone, the
 * parsing of Content-Length, then whole downloads. A Rig holds a local https host, a signing key
 * and a package of 1,000,000 bytes; a test sets a route on the host, downloads through the Rig and
 * compares the result with the events in Recorded. The signature is checked once the transfer is
 * complete, so a bad signature is reported after Finished, while an HTTP refusal or a broken
 * transfer comes without it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/update_host.hpp"
#include "updater/http.hpp"
#include "updater/signature.hpp"
#include "updater/updater.hpp"

namespace velmiran {
namespace {

using testing_support::SigningKey;
using testing_support::UpdateHost;

// Builds the trusted comment of a minisign signature, with tab-separated fields. Verification
// compares the version field with the version the server announces.
std::string comment_for(const std::string& version) {
  return "timestamp:1700000000\tfile:velmiran.tar.gz\tversion:" + version;
}

// Gives the same bytes for the same size at each call, so results can be compared. The i / 7 term
// keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is 36. Lost or
// swapped chunks are thus likely to show.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// A package passes only if the key, the bytes and the announced version all agree with the
// signature. Each refused row spoils one of these or the signature's encoding, and expects the
// message for that cause.
TEST(UpdateSignature, OnlyTheMakersSignatureOfTheseBytesForThisVersionPasses) {
  SigningKey key;
  SigningKey other_key;
  testing_support::TempDir dir;
  const auto package = package_bytes(300'000);
  testing_support::write_file(dir.path() / "pkg", package);
  const auto signature = key.sign(dir.path() / "pkg", comment_for("1.14.0"));

  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::string announced;
    std::string expected;  // "" passes, else the start of the refusal
  };
  auto tampered = package;
  // Flips a single bit in a copy, leaving the original for the other rows.
  tampered[12345] ^= 1;
  // Both minisign forms are accepted: the legacy one signs the file itself, the pre-hashed one a
  // hash of it. A v before the signed version is ignored, so v1.14.0 matches 1.14.0. Otherwise the
  // versions must be equal, and a package signed as 2.0.1 is refused when 2.0.0 is announced.
  const Case cases[] = {
      {"pre-hashed", package, signature, "1.14.0", ""},
      {"legacy", package, key.sign(dir.path() / "pkg", comment_for("1.14.0"), true), "1.14.0", ""},
      {"version with a v", package, key.sign(dir.path() / "pkg", comment_for("v1.14.0")), "1.14.0",
       ""},
      // Signed without its version, a package could be served again as any later one.
      {"no version field", package, key.sign(dir.path() / "pkg", "timestamp:1"), "1.14.0",
       "La mise à jour est signée sans nommer sa version mais le serveur annonce la version "
       "1.14.0 : sa réponse a peut-être été falsifiée"},
      {"other key", package, other_key.sign(dir.path() / "pkg", comment_for("1.14.0")), "1.14.0",
       "La mise à jour est signée avec une autre clé que celle de Velmiran."},
      {"other bytes", tampered, signature, "1.14.0",
       "Le paquet de mise à jour ne correspond pas à sa signature."},
      {"other version", package, key.sign(dir.path() / "pkg", comment_for("2.0.1")), "2.0.0",
       "La mise à jour est signée pour la version 2.0.1 mais le serveur annonce la version 2.0.0 "
       ": sa réponse a peut-être été falsifiée pour imposer une autre version."},
      {"not a signature", package, "bm90IGEgc2lnbmF0dXJl", "1.14.0",
       "Signature de la mise à jour illisible (encodage minisign invalide)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified =
        verify_update_signature(c.package, c.signature, key.public_key(), c.announced);
    if (c.expected.empty()) {
      // The text after << is evaluated only when the expectation fails, so error() is not read
      // from a successful result.
      EXPECT_TRUE(verified.ok()) << verified.error().value;
    } else {
      ASSERT_FALSE(verified.ok());
      EXPECT_TRUE(verified.error().value.get<std::string>().starts_with(c.expected))
          << verified.error().value;
    }
  }
  // A trusted comment changed after signing breaks the global signature.
  auto file = base64_decode(signature).value();
  // Both texts are 14 characters long, so only the last digit changes. The call below announces
  // 1.14.1 to agree with the altered comment, which leaves the global signature, not the version
  // comparison, as the reason for the refusal.
  file.replace(file.find("version:1.14.0"), 14, "version:1.14.1");
  EXPECT_FALSE(
      verify_update_signature(package, base64_encode(file), key.public_key(), "1.14.1").ok());
}

TEST(UpdateDownload, ContentLengthValues) {
  EXPECT_EQ(parse_content_length("42"), 42u);
  EXPECT_EQ(parse_content_length("+42"), 42u);
  // This is 2^64 - 1, the largest value that fits. One more is refused below instead of wrapping
  // round to 0. A single leading plus sign is allowed, but no minus, inner space, hexadecimal or
  // trailing control character.
  EXPECT_EQ(parse_content_length("18446744073709551615"), 18446744073709551615ull);
  for (const std::string bad :
       {"", "+", "-1", "++4", "4 2", "18446744073709551616", "0x10", "4\x01"}) {
    EXPECT_FALSE(parse_content_length(bad)) << bad;
  }
}

struct Recorded {
  std::vector<std::string> events;
  std::size_t bytes = 0;
  // The total given with the latest chunk. It is empty both when the server gave no length and
  // when no chunk came, so bytes must be looked at first.
  std::optional<std::uint64_t> total;
};

struct Rig {
  UpdateHost host;
  SigningKey key;
  testing_support::TempDir dir;
  std::string package = package_bytes(1'000'000);

  // Writes the copy that gets signed. A test that serves the package as a file writes another one
  // into the host's folder.
  Rig() { testing_support::write_file(dir.path() / "pkg", package); }

  // Builds the release by hand, without a feed check. The version stays 1.14.0, so a signature
  // made for another version leads to a mismatch.
  FoundRelease release(const std::string& signature) const {
    return {
        "1.14.0", "1.13.1", std::nullopt, std::nullopt, {host.origin() + "/pkg.tar.gz", signature},
        {}};
  }

  // The default bound is 1 GiB, or 1073741824 bytes, the number named in the "huge length"
  // refusal.
  Result<std::string> download(const FoundRelease& found, Recorded& recorded,
                               std::uint64_t max_package_bytes = std::uint64_t{1} << 30) {
    UpdaterBuilder builder;
    builder.max_package_bytes = max_package_bytes;
    builder.pubkey = key.public_key();
    builder.http.ca_file = host.ca_file();
    // Present because build_updater refuses a builder without endpoints. The download itself uses
    // the package address in the release.
    builder.endpoints = {host.origin() + "/latest.json"};
    const auto updater = build_updater(builder).value();
    return download_release(updater, found,
                            {[&](std::size_t chunk, std::optional<std::uint64_t> total) {
                               recorded.events.push_back("Progress");
                               recorded.bytes += chunk;
                               recorded.total = total;
                             },
                             [&] { recorded.events.push_back("Finished"); }});
  }
};

TEST(UpdateDownload, ChunksThenFinishedThenTheVerifiedPackage) {
  Rig rig;
  testing_support::write_file(rig.host.dir() / "pkg.tar.gz", rig.package);
  // Sending 100,000 bytes at a time with a short delay spreads the package over several progress
  // calls.
  rig.host.serve("/pkg.tar.gz", {{"file", "pkg.tar.gz"}, {"chunk", 100'000}, {"delayMs", 5}});
  Recorded recorded;
  const auto got = rig.download(
      rig.release(rig.key.sign(rig.dir.path() / "pkg", comment_for("1.14.0"))), recorded);
  ASSERT_TRUE(got.ok()) << got.error().value;
  EXPECT_EQ(got.value(), rig.package);
  // At least two progress reports and one Finished, which shows that the package was not reported
  // as a single block.
  ASSERT_GE(recorded.events.size(), 3u);
  EXPECT_EQ(recorded.events.back(), "Finished");
  EXPECT_EQ(std::count(recorded.events.begin(), recorded.events.end(), "Finished"), 1);
  EXPECT_EQ(recorded.bytes, rig.package.size());
  EXPECT_EQ(recorded.total, rig.package.size());
  const auto request = rig.host.requests().back();
  EXPECT_EQ(request["headers"]["accept"], "application/octet-stream");
  // The package is requested whole, not resumed from an offset.
  EXPECT_FALSE(request["headers"].contains("range"));
}

TEST(UpdateDownload, RefusalsAndBreaks) {
  Rig rig;
  testing_support::write_file(rig.host.dir() / "pkg.tar.gz", rig.package);
  const auto good = rig.release(rig.key.sign(rig.dir.path() / "pkg", comment_for("1.14.0")));
  struct Case {
    std::string name;
    shell::Json route;
    FoundRelease release;
    std::string error;                   // start of the refusal
    bool finished;                       // whether Finished was reported
    std::optional<std::uint64_t> total;  // the announced length the chunks carried
  };
  // The rows separate failures during the transfer from those after it. "cut short" stops at
  // 400,000 of 1,000,000 bytes, so its chunks carry the full total but Finished never comes. "huge
  // length" is refused on the announced length alone. "empty body" is a complete transfer of
  // nothing, so Finished is reported and the signature check refuses it.
  const Case cases[] = {
      {"not found",
       {{"status", 404}, {"body", "no"}},
       good,
       "Téléchargement de la mise à jour refusé par le serveur (404 Not Found)",
       false,
       std::nullopt},
      {"too large for the host",
       {{"status", 413}, {"body", "no"}},
       good,
       "Téléchargement de la mise à jour refusé par le serveur (413 Content Too Large)",
       false,
       std::nullopt},
      {"cut short",
       {{"file", "pkg.tar.gz"}, {"dropAfter", 400'000}},
       good,
       "Requête vers ",
       false,
       1'000'000},
      {"no length, other key",
       {{"file", "pkg.tar.gz"}, {"length", "none"}},
       rig.release(SigningKey().sign(rig.dir.path() / "pkg", comment_for("1.14.0"))),
       "La mise à jour est signée avec une autre clé",
       true,
       std::nullopt},
      {"announced as another version",
       {{"file", "pkg.tar.gz"}},
       rig.release(rig.key.sign(rig.dir.path() / "pkg", comment_for("1.15.0"))),
       "La mise à jour est signée pour la version 1.15.0",
       true,
       1'000'000},
      // Announced larger than any release: refused before a byte is kept.
      {"huge length",
       {{"file", "pkg.tar.gz"}, {"length", "99999999999999"}, {"dropAfter", 1'000'000}},
       good,
       "Paquet de mise à jour refusé : plus de 1073741824 octets",
       false,
       std::nullopt},
      {"empty body",
       {{"body", ""}},
       good,
       "Le paquet de mise à jour ne correspond pas à sa signature.",
       true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.host.serve("/pkg.tar.gz", c.route);
    Recorded recorded;
    const auto got = rig.download(c.release, recorded);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().value.get<std::string>().starts_with(c.error)) << got.error().value;
    // The emptiness test comes first because back() on an empty vector is undefined.
    EXPECT_EQ(!recorded.events.empty() && recorded.events.back() == "Finished", c.finished);
    // Without a chunk the total was never set, so comparing it would say nothing about the
    // announced length.
    if (recorded.bytes > 0) {
      EXPECT_EQ(recorded.total, c.total);
    }
  }

  // Without a length, the body is cut off at the bound, never kept whole in memory.
  rig.host.serve("/pkg.tar.gz", {{"file", "pkg.tar.gz"}, {"length", "none"}});
  Recorded recorded;
  // 512 << 10 is 524288, about half of the package. With no length to refuse beforehand, the bound
  // has to act on the bytes as they arrive.
  const auto got = rig.download(good, recorded, 512 << 10);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().value, "Paquet de mise à jour refusé : plus de 524288 octets");
  EXPECT_LE(recorded.bytes, 512u << 10);
  EXPECT_TRUE(recorded.events.empty() || recorded.events.back() != "Finished");
}

}  // namespace
}  // namespace velmiran

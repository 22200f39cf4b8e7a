/*
 * Exercises the release check from its smallest parts up to whole requests: version parsing and
 * ordering, date-time syntax, the JSON feed and the endpoints. The feed tests serve a document
 * from a local https host, give that host's CA file to an UpdaterBuilder, set the endpoints, build
 * the updater and pass it to check_for_release. The order matters, because a builder without
 * endpoints is refused. The result has three outcomes, which the table test folds into one string:
 * a version, no release, or an error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/update_host.hpp"
#include "updater/updater.hpp"

namespace velmiran {
namespace {

// Parses a version the test itself relies on. A function that returns a value cannot use
// ASSERT_TRUE, so a bad literal is recorded as a failure and replaced by a default SemVer rather
// than read from an empty optional.
SemVer version(const std::string& text) {
  std::string error;
  auto parsed = parse_semver(text, error);
  EXPECT_TRUE(parsed) << text << ": " << error;
  return parsed.value_or(SemVer{});
}

// The rows cover places where comparing plain text would go wrong. Numbers compare as numbers
// (beta.2 before beta.11, 1.9.0 before 1.10.0), a numeric identifier sorts below a word (1 before
// alpha), and a longer pre-release sorts above its own prefix. Semver gives build metadata no
// rank, but here it breaks ties: 1.13.1 < 1.13.1+5 < 1.13.1+6. It counts last, so 1.13.1-beta.1+7
// stays below 1.13.1-beta.2.
TEST(UpdateVersions, OrderFollowsSemverThenBuildMetadata) {
  // Each pair is strictly increasing.
  const std::pair<std::string, std::string> ordered[] = {
      {"1.13.1", "1.14.0"},
      {"1.13.1-beta.2", "1.13.1"},
      {"1.14.0-alpha", "1.14.0-beta"},
      {"1.14.0-beta.2", "1.14.0-beta.11"},
      {"1.14.0-1", "1.14.0-alpha"},
      {"1.14.0-beta", "1.14.0-beta.1"},
      {"1.13.1", "1.13.1+5"},
      {"1.13.1+5", "1.13.1+6"},
      {"1.9.0", "1.10.0"},
      {"1.13.1-beta.1+7", "1.13.1-beta.2"},
  };
  for (const auto& [low, high] : ordered) {
    // Both directions are checked, so a comparison that answered "less" for any two different
    // versions would fail on the swapped pair.
    EXPECT_EQ(compare(version(low), version(high)), std::strong_ordering::less)
        << low << " < " << high;
    EXPECT_EQ(compare(version(high), version(low)), std::strong_ordering::greater) << high;
  }
  EXPECT_EQ(version("1.14.0-beta.1+5").text(), "1.14.0-beta.1+5");
  // Repeated v's are stripped, not just the first. A feed row below announces vv1.14.0 and expects
  // 1.14.0.
  EXPECT_EQ(without_leading_v("vv1.2.3"), "1.2.3");
}

TEST(UpdateVersions, MalformedVersionsAreRefused) {
  // Besides a wrong count of numbers, the refusals include a leading zero (01.2.3, and 01 as a
  // numeric pre-release identifier), an empty identifier after "-", "+" or between two dots, and a
  // trailing space.
  for (const std::string text : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-beta..1",
                                 "1.2.3-01", "a.b.c", "1.2.3+", "1.2.3 "}) {
    std::string error;
    EXPECT_FALSE(parse_semver(text, error)) << text;
    // The reason must be filled in because the feed check passes it on: version 1.14 ends up as
    // "numéro de correctif manquant" in the table below.
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(UpdateFeed, Rfc3339DateTimes) {
  // The accepted forms include a fraction of a second, a numeric offset, a lower-case t, second 60
  // for a leap second, and 29 February in a leap year.
  for (const std::string good :
       {"2025-05-01T10:00:00Z", "2025-05-01T10:00:00.123+02:00", "2024-02-29t23:59:60-05:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // An offset is required and needs two-digit hours, the day must exist in its month, and hour 24
  // is refused.
  for (const std::string bad : {"2025-05-01", "2025-05-01T10:00:00", "2025-02-30T10:00:00Z",
                                "2025-05-01T24:00:00Z", "2025-05-01T10:00:00+2:00", ""}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

// One feed answer and what the check makes of it with running version 1.13.1 and the
// installer kind "tarball".
struct FeedCase {
  std::string name;
  int status;
  std::string body;
  std::string expected;  // the version found, "null", or the start of the error text
};

// Plain text is enough as a signature here, since the check reports a release without verifying
// its package.
const std::string entry = R"({"url": "https://127.0.0.1/pkg.tar.gz", "signature": "sig"})";
// Must stay below entry: globals of one source file are initialised in the order of their
// definitions.
const std::string tarball_only = R"({"linux-x86_64-tarball": )" + entry + "}";

// Takes a raw JSON member, key included, so that a row can rename the version key, repeat it or
// add a pub_date beside it.
std::string feed(const std::string& version_member, const std::string& rest = "") {
  return "{" + version_member + R"(, "platforms": )" + tarball_only + rest + "}";
}

TEST(UpdateFeed, DocumentsAsTheCheckReadsThem) {
  const std::string invalid_description = "Description de la version publiée invalide : ";
  const std::string no_description =
      "Le serveur des mises à jour n'a donné aucune description de version valable.";
  // Some rows fix the order of the steps. Version 1.0.0 with empty platforms gives "null", while
  // 1.14.0 without a matching platform is an error, so the version is compared before a platform
  // is looked up. `name` and `version` count as one field, hence the duplicate error when both
  // appear. Platform keys match by exact case, the key with the installer kind may be missing if
  // the plain one exists, and a 204 means no release whatever its body.
  const FeedCase cases[] = {
      {"newer", 200, feed(R"("version": "1.14.0")"), "1.14.0"},
      {"leading v", 200, feed(R"("version": "vv1.14.0")"), "1.14.0"},
      {"same", 200, feed(R"("version": "1.13.1")"), "null"},
      {"older", 200, feed(R"("version": "1.12.0")"), "null"},
      {"pre-release above", 200, feed(R"("version": "1.14.0-beta.1")"), "1.14.0-beta.1"},
      {"pre-release below", 200, feed(R"("version": "1.13.1-beta.2")"), "null"},
      {"build metadata breaks the tie", 200, feed(R"("version": "1.13.1+5")"), "1.13.1+5"},
      {"name for version", 200, feed(R"("name": "1.14.0")"), "1.14.0"},
      {"both names", 200, feed(R"("name": "1.14.0", "version": "1.14.0")"),
       invalid_description + std::string("champ `version` en double")},
      {"no version", 200, R"({"platforms": {}})",
       invalid_description + std::string("champ `version` manquant")},
      {"not semver", 200, feed(R"("version": "1.14")"),
       invalid_description + std::string("numéro de correctif manquant")},
      {"document is a string", 200, R"("1.14.0")",
       invalid_description + std::string("type invalide : texte")},
      {"date only", 200, feed(R"("version": "1.14.0", "pub_date": "2025-05-01")"),
       invalid_description + std::string("pub_date invalide")},
      {"full date", 200, feed(R"("version": "1.14.0", "pub_date": "2025-05-01T10:00:00Z")"),
       "1.14.0"},
      {"plain key when the kind is missing", 200,
       R"({"version": "1.14.0", "platforms": {"linux-x86_64": )" + entry + "}}", "1.14.0"},
      {"other platforms only", 200,
       R"({"version": "1.14.0", "platforms": {"windows-x86_64": )" + entry +
           R"(, "Linux-x86_64": )" + entry + "}}",
       "Aucune des plateformes `[\"linux-x86_64-tarball\", \"linux-x86_64\"]` ne figure dans "
       "l'objet `platforms` de la réponse"},
      {"older without an entry", 200, R"({"version": "1.0.0", "platforms": {}})", "null"},
      {"top-level pair", 200,
       R"({"version": "1.14.0", "url": "https://127.0.0.1/p", "signature": "s"})", "1.14.0"},
      {"top-level pair without signature", 200,
       R"({"version": "1.14.0", "url": "https://127.0.0.1/p"})",
       invalid_description + std::string("le champ `signature` manque dans la réponse")},
      {"top-level pair without url", 200, R"({"version": "1.14.0", "signature": "s"})",
       invalid_description + std::string("le champ `url` manque dans la réponse")},
      {"relative package url", 200,
       R"({"version": "1.14.0", "platforms": {"linux-x86_64": {"url": "/p", "signature": "s"}}})",
       invalid_description + std::string("adresse relative sans base")},
      {"extra keys ignored", 200,
       R"({"version": "1.14.0", "extra": 1, "notes": null, "platforms": {"linux-x86_64":
          {"url": "https://127.0.0.1/p", "signature": "s", "size": 3}}})",
       "1.14.0"},
      {"no content", 204, "whatever", "null"},
      {"not found", 404, "", no_description},
      {"server error", 500, "{}", no_description},
      {"html page", 200, "<html>maintenance</html>",
       "Réponse illisible du serveur des mises à jour : ce n'est pas un document JSON."},
  };
  // One host serves the whole table. Each row puts its own body and status at the same path, and
  // the request log is read after the loop.
  testing_support::UpdateHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.serve_text("/latest.json", c.body, c.status);
    UpdaterBuilder builder;
    builder.running = version("1.13.1");
    builder.bundle_type = "tarball";
    // The host's certificate is accepted through this file. The last part of the next test leaves
    // it out and expects a refusal.
    builder.http.ca_file = host.ca_file();
    ASSERT_TRUE(set_endpoints(builder, {host.origin() + "/latest.json"}).ok());
    auto updater = build_updater(std::move(builder));
    ASSERT_TRUE(updater.ok());
    const auto found = check_for_release(updater.value());
    // ok() has to be tested before value(). A successful check can still hold an empty value, as
    // when 1.13.1 is announced to a running 1.13.1, and that becomes "null".
    const std::string got = !found.ok()      ? found.error().value.get<std::string>()
                            : !found.value() ? "null"
                                             : found.value()->version;
    EXPECT_TRUE(got.starts_with(c.expected)) << "got: " << got;
  }
  const auto requests = host.requests();
  // Stops the test here if nothing was logged, because front() on an empty list is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["headers"]["accept"], "application/json");
  EXPECT_TRUE(
      requests.front()["headers"]["user-agent"].get<std::string>().starts_with("velmiran-updater"));
}

TEST(UpdateFeed, ChannelsEndpointsAndTransport) {
  EXPECT_EQ(feed_url_for_channel("beta", "https://dl.example/").value(),
            "https://dl.example/latest-beta.json");
  // Only the exact text "beta" selects the beta feed; another case, a stray space or an empty name
  // falls back to latest.json. The base address also works without its trailing slash.
  for (const std::string other : {"stable", "Beta", "beta ", " beta", ""}) {
    EXPECT_EQ(feed_url_for_channel(other, "https://dl.example").value(),
              "https://dl.example/latest.json")
        << other;
  }
  UpdaterBuilder builder;
  EXPECT_EQ(set_endpoints(builder, {"http://dl.example/latest.json"}).error().value,
            "L'adresse des mises à jour doit utiliser le protocole sécurisé https.");
  // The refused http address was not kept, so the builder still has no endpoint. The same builder
  // is used again at the end of this test.
  EXPECT_EQ(build_updater(builder).error().value,
            "Aucune adresse de mises à jour n'est configurée.");

  // Placeholders of an endpoint are filled in, "+" of the running version percent-encoded.
  {
    testing_support::UpdateHost host;
    // With 1.13.1+5 running, {{current_version}} becomes 1.13.1%2B5, so the request must arrive at
    // exactly this path to find the feed.
    host.serve_text("/1.13.1%2B5/linux/x86_64/tarball.json", feed(R"("version": "1.14.0")"));
    UpdaterBuilder templated;
    templated.running = version("1.13.1+5");
    templated.bundle_type = "tarball";
    templated.http.ca_file = host.ca_file();
    ASSERT_TRUE(
        set_endpoints(templated, {host.origin() + "/{{current_version}}/{{target}}/{{arch}}/"
                                                  "{{bundle_type}}.json"})
            .ok());
    const auto found = check_for_release(build_updater(templated).value());
    ASSERT_TRUE(found.ok()) << found.error().value;
    ASSERT_TRUE(found.value());
    EXPECT_EQ(found.value()->version, "1.14.0");
  }

  // A host whose certificate is not trusted is a transport failure, never a release.
  testing_support::UpdateHost host;
  host.serve_text("/latest.json", feed(R"("version": "1.14.0")"));
  // Unlike the builders that succeed above, this one never received host.ca_file(), so the
  // handshake fails before the feed is read.
  ASSERT_TRUE(set_endpoints(builder, {host.origin() + "/latest.json"}).ok());
  const auto found = check_for_release(build_updater(builder).value());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().value, "Requête vers " + host.origin() +
                                     "/latest.json impossible : certificat du serveur refusé");
}

}  // namespace
}  // namespace velmiran

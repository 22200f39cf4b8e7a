#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/plugins/scope.hpp"

namespace {

using shell::Json;

TEST(GlobMatch, PathPatternsKeepSingleStarsWithinOneComponent) {
  const struct {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"**", "/anything/at/all", true},
      {"/data/**", "/data", true},
      {"/data/**", "/data/a/b.zezera", true},
      {"/data/**", "/database", false},
      {"/data/*", "/data/a", true},
      {"/data/*", "/data/a/b", false},
      {"/data/*.zezera", "/data/film.zezera", true},
      {"/data/?.txt", "/data/a.txt", true},
      {"/data/?.txt", "/data//.txt", false},
      {"/data/**/x", "/data/a/b/x", true},
      {"/data/**/x", "/data/a/b/y", false},
      {"/data", "/data/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::glob_match(c.pattern, c.path, true), c.match) << c.pattern << " " << c.path;
  }
}

TEST(ParseUrl, SplitsWhatTheScopeCompares) {
  const auto parts = shell::parse_url("HTTPS://User:pw@Example.COM/a/b?q=1#f");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "example.com");
  EXPECT_EQ(parts->port, 443);
  EXPECT_EQ(parts->path, "/a/b");

  const auto mail = shell::parse_url("mailto:ana@example.com");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->host, std::nullopt);
  EXPECT_EQ(mail->path, "ana@example.com");

  EXPECT_EQ(shell::parse_url("http://[::1]:1420/x")->host, "[::1]");
  for (const char* bad :
       {"", "no scheme", "1http://x", "http://x:99999/", "http://x:12a/", "http://[::1/"}) {
    EXPECT_FALSE(shell::parse_url(bad)) << bad;
  }
}

// The grants of the application: its "http" and "opener" scopes as the capability file has them.
TEST(UrlScope, TheApplicationScopesAllowWhatTheyNameAndNothingElse) {
  const auto capability = Json::parse(shell::embedded_capability_json());
  const auto http = shell::UrlScope::from_json(capability["scopes"]["http"]);
  const auto opener = shell::UrlScope::from_json(capability["scopes"]["opener"]);
  const struct {
    const char* url;
    bool fetch;
    bool open;
  } cases[] = {
      {"https://cloud.example.com/api/v1?x=1", true, true},
      {"HTTPS://EXAMPLE.COM", true, true},
      {"https://example.com:8443/", true, true},
      {"http://localhost:5173/src/app.ts", true, true},
      {"http://localhost:1420", true, true},
      {"http://LOCALHOST:1420/", true, true},
      {"http://localhost:1421/", false, true},
      {"http://localhost/", false, true},
      {"http://127.0.0.1:1420/", false, true},
      {"http://localhost:1420@evil.example/", false, true},
      {"http://evil.example/?localhost:1420/", false, true},
      {"mailto:ana@example.com", false, true},
      {"tel:+33123456789", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://example.com/", false, false},
      {"velmiran://join/ABC", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http.allows(std::string_view(c.url)), c.fetch) << "fetch " << c.url;
    EXPECT_EQ(opener.allows(std::string_view(c.url)), c.open) << "open " << c.url;
  }
}

TEST(UrlScope, MissingOrMalformedScopesAllowNothing) {
  for (const auto& scope : {Json(), Json::object(), Json::parse(R"({"allow": "https://*"})"),
                            Json::parse(R"({"allow": [3, "not a pattern"]})")}) {
    EXPECT_FALSE(shell::UrlScope::from_json(scope).allows(std::string_view("https://x.example/")))
        << scope.dump();
  }
}

}  // namespace

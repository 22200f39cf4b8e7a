#include "pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/digest.hpp"
#include "support/packed_ui.hpp"

namespace {

using shell::Json;
using testing_support::PackedUi;

const std::string index_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script>boot()</script></head>"
    "<body></body></html>";
const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);

constexpr const char* context_json = R"({
  "productName": "Velmiran", "version": "1.0.0", "identifier": "app.velmiran.test",
  "windows": [{"label": "main", "url": "index.html"}],
  "security": {"csp": {"default-src": ["'self'"], "script-src": ["'self'"],
                       "style-src": ["'self'"]},
               "dangerousDisableAssetCspModification": ["style-src"]}
})";
constexpr const char* capability_json = R"({"windows": ["main"], "grants": {}})";

class ServePageTest : public ::testing::Test {
 protected:
  static constexpr const char* runtime = "window.__rt={label:\"main\"};";

  ServePageTest()
      : ui_({{"/index.html", "text/html; charset=utf-8", index_html},
             {"/bare.html", "text/html; charset=utf-8", "<p>no head</p>"},
             {"/attrs.html", "text/html; charset=utf-8",
              "<!doctype html><html lang=\"fr\"><head data-theme=\"dark\"><title>t</title></head>"
              "</html>"},
             {"/a.js", "text/javascript; charset=utf-8", "export default 1;"},
             {"/favicon.png", "image/png", png}},
            {"fileA"}, {{"/index.html", {"inline"}}}),
        context_(shell::build_context(context_json, capability_json, ui_.assets())) {}

  PackedUi ui_;
  shell::AppContext context_;
};

TEST_F(ServePageTest, ServesFilesAndFallsBackToIndexForUnknownPaths) {
  const std::string injected = "<!doctype html><html><head><script>" + std::string(runtime) +
                               "</script><meta charset=\"utf-8\"><script>boot()</script></head>"
                               "<body></body></html>";
  const auto index_policy =
      context_.content_security_policy("/index.html", {testing_support::sha256_base64(runtime)});
  const struct {
    const char* path;
    const char* mime;
    std::string body;
    std::string csp;
  } cases[] = {
      {"/", "text/html; charset=utf-8", injected, index_policy},
      {"", "text/html; charset=utf-8", injected, index_policy},
      {"/index.html", "text/html; charset=utf-8", injected, index_policy},
      {"/index.html?x=1#top", "text/html; charset=utf-8", injected, index_policy},
      {"/splashscreen", "text/html; charset=utf-8", injected, index_policy},
      {"/splashscreen?from=main", "text/html; charset=utf-8", injected, index_policy},
      {"/projects/42#tracks", "text/html; charset=utf-8", injected, index_policy},
      {"/missing.js", "text/html; charset=utf-8", injected, index_policy},
      {"/?#", "text/html; charset=utf-8", injected, index_policy},
      {"/a.js", "text/javascript; charset=utf-8", "export default 1;", ""},
      {"/a.js?v=2", "text/javascript; charset=utf-8", "export default 1;", ""},
      {"/favicon.png", "image/png", png, ""},
  };
  for (const auto& c : cases) {
    const auto response = shell::serve_page(context_, c.path, runtime);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.mime, c.mime) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    EXPECT_EQ(response.csp, c.csp) << c.path;
  }
}

TEST_F(ServePageTest, PolicyAllowsTheRuntimeByDigestOnlyWhenInjected) {
  const auto with = shell::serve_page(context_, "/", runtime);
  const auto digest = "'sha256-" + testing_support::sha256_base64(runtime) + "'";
  const auto script_src = with.csp.substr(with.csp.find("script-src"));
  EXPECT_NE(script_src.substr(0, script_src.find(';')).find(digest), std::string::npos) << with.csp;
  EXPECT_NE(with.csp.find("'sha256-fileA'"), std::string::npos);
  EXPECT_NE(with.csp.find("'sha256-inline'"), std::string::npos);

  const auto without = shell::serve_page(context_, "/", "");
  EXPECT_EQ(without.body, index_html);
  EXPECT_EQ(without.csp, context_.content_security_policy("/index.html", {}));
  EXPECT_EQ(without.csp.find(digest), std::string::npos);
}

TEST_F(ServePageTest, OtherHtmlPagesGetTheirOwnPolicy) {
  const auto response = shell::serve_page(context_, "/bare.html", runtime);
  EXPECT_EQ(response.body, "<script>" + std::string(runtime) + "</script><p>no head</p>");
  EXPECT_EQ(response.csp, context_.content_security_policy(
                              "/bare.html", {testing_support::sha256_base64(runtime)}));
  EXPECT_EQ(response.csp.find("'sha256-inline'"), std::string::npos);
}

// A <head> with attributes is still the page's head: the runtime goes inside it, not ahead of
// the doctype (which would switch the page to quirks mode).
TEST_F(ServePageTest, RuntimeGoesInsideAHeadWithAttributes) {
  const auto response = shell::serve_page(context_, "/attrs.html", runtime);
  EXPECT_EQ(response.body, "<!doctype html><html lang=\"fr\"><head data-theme=\"dark\"><script>" +
                               std::string(runtime) + "</script><title>t</title></head></html>");
}

TEST_F(ServePageTest, UnreadableFileIsAServerError) {
  auto& file = ui_.files()[0];
  for (std::uint32_t i = 0; i < file.packed_size; ++i) ui_.blob()[file.offset + i] = '\0';
  for (const char* path : {"/", "/index.html", "/splashscreen"}) {
    const auto response = shell::serve_page(context_, path, runtime);
    EXPECT_EQ(response.status, 500) << path;
    EXPECT_EQ(response.mime, "text/plain; charset=utf-8") << path;
    EXPECT_EQ(response.body, "embedded file unreadable") << path;
    EXPECT_EQ(response.csp, "") << path;
  }
  EXPECT_EQ(shell::serve_page(context_, "/a.js", runtime).status, 200);
}

TEST(ScriptDigest, IsBase64Sha256OfTheText) {
  for (const std::string& text :
       std::vector<std::string>{"", "boot()", "caf\xc3\xa9", std::string(100000, 'x')}) {
    EXPECT_EQ(shell::script_digest(text), testing_support::sha256_base64(text)) << text.size();
  }
  EXPECT_EQ(shell::script_digest(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(RuntimeScript, CarriesTheWindowConfiguration) {
  const Json config = {{"label", "splashscreen"},
                       {"key", std::string(64, 'a')},
                       {"ipc", "ipc://localhost"},
                       {"events", "velmiran://events"}};
  const auto script = shell::runtime_script(config);
  EXPECT_EQ(script.find("__VELMIRAN_CONFIG__"), std::string::npos) << script;
  const auto at = script.find(config.dump());
  ASSERT_NE(at, std::string::npos) << script;
  EXPECT_EQ(script.find(config.dump(), at + 1), std::string::npos);
  EXPECT_NE(shell::runtime_script({{"label", "main"}}), script);
}

}  // namespace

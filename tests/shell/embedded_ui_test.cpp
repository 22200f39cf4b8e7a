// The user interface and context that the build embeds, checked against ui/build and app/.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pages.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "support/digest.hpp"

namespace {

namespace fs = std::filesystem;

// The path is fixed when the tests are compiled, and the folder must still be there when they run.
const fs::path build_dir = VELMIRAN_UI_BUILD_DIR;

// Binary mode keeps the bytes exact, as the digests and comparisons need. A file that cannot be
// opened gives empty text, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The iterator's order is unspecified, so callers may not rely on it. A missing build folder makes
// it throw.
std::vector<fs::path> build_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(build_dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// Turns a file into the path a page asks for: _app/x.js under the build folder becomes /_app/x.js,
// with forward slashes on any system.
std::string url_path(const fs::path& file) {
  return "/" + fs::relative(file, build_dir).generic_string();
}

// Going through unsigned char matters because std::tolower is undefined for negative values, which
// bytes above 127 can be. The length stays the same, and inline_scripts depends on that.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Bodies of the <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  // Tags are searched for in the lower-case copy, but bodies are cut from the original at the same
  // offsets, since a digest changes with the case of a single letter.
  const auto folded = lower(html);
  std::vector<std::string> scripts;
  for (auto at = folded.find("<script"); at != std::string::npos;
       at = folded.find("<script", at + 1)) {
    const auto tag_end = folded.find('>', at);
    // When no '>' was found, tag_end is npos and this search gives npos as well, so one check
    // after both is enough.
    const auto close = folded.find("</script>", tag_end);
    if (tag_end == std::string::npos || close == std::string::npos) break;
    const auto tag = folded.substr(at, tag_end - at);
    // The leading space keeps an attribute such as data-src from passing for src.
    if (tag.find(" src=") == std::string::npos && tag.find(" src =") == std::string::npos) {
      // For "<script>x</script>" at offset 0, tag_end is 7 and close is 9, so one character is
      // taken from offset 8.
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
  }
  return scripts;
}

// Source list of one directive of a policy, or nothing when the policy lacks it.
std::optional<std::string> directive(const std::string& policy, const std::string& name) {
  std::stringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    // Directives are separated by "; ", which leaves a space in front of each part but the first.
    // A blank part is erased whole, because the search then gives npos.
    part.erase(0, part.find_first_not_of(' '));
    // The space after the name keeps script-src from matching script-src-elem; the second test
    // accepts a directive without sources. The text returned still begins with the directive's
    // name.
    if (part.starts_with(name + " ") || part == name) return part;
  }
  return std::nullopt;
}

shell::AppContext embedded_context() {
  return shell::build_context(shell::embedded_context_json(), shell::embedded_capability_json(),
                              shell::embedded_ui());
}

TEST(EmbeddedUi, HoldsEveryBuiltFileWithItsExactBytes) {
  const auto files = build_files();
  ASSERT_FALSE(files.empty()) << build_dir;
  const auto& ui = shell::embedded_ui();
  // Together with the lookup of each built file below, equal counts show that nothing beyond the
  // build is embedded.
  EXPECT_EQ(ui.files.size(), files.size());
  for (const auto& file : files) {
    const auto path = url_path(file);
    const auto* embedded = ui.find(path);
    ASSERT_NE(embedded, nullptr) << path;
    EXPECT_EQ(embedded->path, path);
    const auto bytes = ui.read(*embedded);
    ASSERT_TRUE(bytes.has_value()) << path;
    // Comparing inside EXPECT_TRUE keeps two whole files out of the failure message.
    EXPECT_TRUE(*bytes == read_file(file)) << path << " differs from the build";
  }
  EXPECT_EQ(ui.find("/index.html")->mime, "text/html; charset=utf-8");
}

TEST(EmbeddedUi, PathsOutsideTheBuildAreNotFound) {
  const auto& ui = shell::embedded_ui();
  // Lookup is by exact path: no index for "/", no folding of case, no removal of a query or of dot
  // segments. Even /splashscreen is absent here, although serve_page answers it with a page.
  for (const char* path :
       {"", "/", "index.html", "/index.htm", "/Index.html", "/index.html/", "/index.html?x",
        "/_app", "/_app/", "/splashscreen", "/../index.html", "/_app/immutable/entry/missing.js"}) {
    EXPECT_EQ(ui.find(path), nullptr) << path;
  }
}

// These values are written out by hand, so a change to the app's windows has to be made here too.
// Their order counts: main first, then splashscreen.
TEST(EmbeddedContext, DescribesTheTwoWindows) {
  const auto context = embedded_context();
  EXPECT_EQ(context.product_name, "Velmiran");
  ASSERT_EQ(context.windows.size(), 2u);

  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 720));
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_EQ(main.background, "#121212ff");

  const auto& splash = context.windows[1];
  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(std::pair(splash.width, splash.height), std::pair(600, 360));
  EXPECT_FALSE(splash.visible);
  EXPECT_FALSE(splash.decorations);
}

TEST(EmbeddedContext, IndexPolicyAllowsEveryBuiltScriptByDigest) {
  const auto context = embedded_context();
  const auto policy = context.content_security_policy("/index.html", {});
  const auto script_src = directive(policy, "script-src");
  ASSERT_TRUE(script_src) << policy;

  // The digests are computed afresh from the files on disk, so they do not depend on those the
  // build embedded.
  std::vector<std::string> expected;
  for (const auto& file : build_files()) {
    const auto extension = file.extension();
    if (extension == ".js" || extension == ".mjs") {
      expected.push_back(testing_support::sha256_base64(read_file(file)));
    }
  }
  // Without this check and the one on scripts, an empty list would let the loop below pass without
  // comparing anything.
  ASSERT_FALSE(expected.empty());
  const auto scripts = inline_scripts(read_file(build_dir / "index.html"));
  ASSERT_FALSE(scripts.empty());
  for (const auto& script : scripts) expected.push_back(testing_support::sha256_base64(script));

  for (const auto& digest : expected) {
    EXPECT_NE(script_src->find("'sha256-" + digest + "'"), std::string::npos)
        << digest << " missing from " << *script_src;
  }
  const auto style_src = directive(policy, "style-src");
  ASSERT_TRUE(style_src) << policy;
  // Browsers that know digests ignore 'unsafe-inline' in a directive that holds one, so a digest
  // here would block the page's inline styles.
  EXPECT_EQ(style_src->find("sha256-"), std::string::npos) << *style_src;
  EXPECT_NE(style_src->find("'unsafe-inline'"), std::string::npos) << *style_src;
}

TEST(EmbeddedContext, ServedIndexPolicyAllowsItsRuntime) {
  const auto context = embedded_context();
  const std::string runtime = shell::runtime_script({{"label", "splashscreen"}});
  const auto response = shell::serve_page(context, "/splashscreen", runtime);
  EXPECT_EQ(response.status, 200);
  // The runtime stands directly after <head>, ahead of the page's own scripts, and so runs before
  // them.
  EXPECT_NE(response.body.find("<head><script>" + runtime + "</script>"), std::string::npos);
  const auto script_src = directive(response.csp, "script-src");
  ASSERT_TRUE(script_src) << response.csp;
  // The digest covers the exact text between the tags; one added line break would give another
  // digest and the browser would refuse the script.
  EXPECT_NE(script_src->find("'sha256-" + testing_support::sha256_base64(runtime) + "'"),
            std::string::npos);
  // Every inline script of the served page, the runtime included, is allowed.
  for (const auto& script : inline_scripts(response.body)) {
    EXPECT_NE(script_src->find("'sha256-" + testing_support::sha256_base64(script) + "'"),
              std::string::npos)
        << script.substr(0, 80);
  }
}

TEST(EmbeddedContext, CapabilityGrantsFileReadsToBothWindowsOnly) {
  const auto capability = embedded_context().capability;
  // The same command is asked from four windows, then commands that were not granted are asked
  // from a window that is listed, so both halves of the check are seen to refuse.
  const struct {
    const char* window;
    const char* plugin;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "fs", "read_text_file", true},      {"splashscreen", "fs", "read_text_file", true},
      {"settings", "fs", "read_text_file", false}, {"", "fs", "read_text_file", false},
      {"main", "fs", "delete_everything", false},  {"main", "shell", "execute", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capability.allows(c.window, c.plugin, c.command), c.allowed)
        << c.window << " " << c.plugin << "." << c.command;
  }
}

}  // namespace

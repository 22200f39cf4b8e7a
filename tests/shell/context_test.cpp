/*
 * Checks how an application context is built from two JSON texts and a packed user interface, and
 * what the result then answers. The two fixture functions return fresh JSON values, which a test
 * may edit before they are dumped to text for shell::build_context. The test class owns the packed
 * pages that the context points to. The tests follow the description into plain fields, provoke
 * the errors thrown for unusable input, compare the content security policy of several pages, and
 * ask the capability about window, plug-in and command triples.
 */
#include "shell/context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/packed_ui.hpp"

namespace {

using shell::Json;
using testing_support::PackedUi;

// The first window sets its optional keys, several of them away from what a plain window would
// have, so that a value that is not read shows up. The second leaves nearly everything out and
// gives a null colour. Under security, style-src is exempt from added digests while script-src is
// not, which the policy tests depend on.
Json context_fixture() {
  return Json::parse(R"({
    "productName": "Velmiran",
    "version": "1.2.3",
    "identifier": "app.velmiran.test",
    "windows": [
      {"label": "main", "url": "index.html", "title": "Main", "width": 1000, "height": 700,
       "center": false, "visible": true, "decorations": false, "transparent": true,
       "resizable": false, "dragDropEnabled": false, "backgroundColor": "#000000ff"},
      {"label": "bare", "url": "/bare", "backgroundColor": null}
    ],
    "security": {
      "csp": {
        "default-src": ["'self'"],
        "script-src": ["'self'"],
        "style-src": ["'self'", "'unsafe-inline'"],
        "img-src": ["data:", "blob:"]
      },
      "dangerousDisableAssetCspModification": ["style-src"]
    },
    "plugins": {"fs": {"depth": 1}}
  })");
}

// Grants are keyed by plug-in and apply to the listed windows together: nothing here ties a
// command to one window, so main and splashscreen have the same rights.
Json capability_fixture() {
  return Json::parse(R"({
    "windows": ["main", "splashscreen"],
    "grants": {"fs": ["read_text_file", "exists"], "event": ["emit"]},
    "scopes": {"fs": {"allow": ["**"]}}
  })");
}

class ContextTest : public ::testing::Test {
 protected:
  // The second argument holds the digests of script files, which appear in the policy of both
  // pages tested. The third maps a page to the digests of its inline scripts, which appear for
  // that page alone. A context keeps a pointer to these assets, so they must outlive it; as a
  // member, ui_ outlives the contexts local to a test body.
  PackedUi ui_{{{"/index.html", "text/html; charset=utf-8", "<html></html>"},
                {"/other.html", "text/html; charset=utf-8", "<html></html>"},
                {"/a.js", "text/javascript; charset=utf-8", "1"}},
               {"fileA", "fileB"},
               {{"/index.html", {"inline1"}}}};

  // Goes through dump because build_context takes JSON text, so the parsing is exercised along
  // with the reading of the keys.
  shell::AppContext build(const Json& context, const Json& capability = capability_fixture()) {
    return shell::build_context(context.dump(), capability.dump(), ui_.assets());
  }
};

TEST_F(ContextTest, ReadsIdentityWindowsAndPlugins) {
  const auto context = build(context_fixture());
  EXPECT_EQ(context.product_name, "Velmiran");
  EXPECT_EQ(context.version, "1.2.3");
  EXPECT_EQ(context.identifier, "app.velmiran.test");
  EXPECT_EQ(context.plugins, Json::parse(R"({"fs": {"depth": 1}})"));
  // Compares addresses: the context refers to the caller's assets and holds no copy of them.
  EXPECT_EQ(context.assets, &ui_.assets());
  ASSERT_EQ(context.windows.size(), 2u);

  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Main");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1000, 700));
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.drag_drop);
  EXPECT_EQ(main.background, "#000000ff");

  // Keys left out take the defaults; a null colour is no colour.
  const auto& bare = context.windows[1];
  // Taking the expected values from a default WindowConfig keeps this part right when a default
  // changes; only the label and the empty title are spelled out.
  const shell::WindowConfig defaults;
  EXPECT_EQ(bare.label, "bare");
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(std::pair(bare.width, bare.height), std::pair(defaults.width, defaults.height));
  EXPECT_EQ(bare.center, defaults.center);
  EXPECT_EQ(bare.visible, defaults.visible);
  EXPECT_EQ(bare.decorations, defaults.decorations);
  EXPECT_EQ(bare.transparent, defaults.transparent);
  EXPECT_EQ(bare.resizable, defaults.resizable);
  EXPECT_EQ(bare.drag_drop, defaults.drag_drop);
  EXPECT_EQ(bare.background, std::nullopt);
}

TEST_F(ContextTest, UnusableDescriptionsThrowOneLine) {
  // Takes the JSON by value, so erasing the key leaves the caller's object whole.
  auto without = [](Json json, const char* key) {
    json.erase(key);
    return json;
  };
  auto window_without_label = context_fixture();
  window_without_label["windows"][0].erase("label");
  auto wrong_width = context_fixture();
  wrong_width["windows"][0]["width"] = "wide";
  auto wrong_sources = context_fixture();
  // The text would do as a source, but a directive must hold an array, so the type alone makes
  // this case fail.
  wrong_sources["security"]["csp"]["script-src"] = "'self'";

  // Each case spoils one of the two texts and keeps the other whole, so the refusal can only come
  // from the spoiled one.
  const struct {
    const char* name;
    std::string context;
    std::string capability;
  } cases[] = {
      {"context not JSON", "{", capability_fixture().dump()},
      {"capability not JSON", context_fixture().dump(), "nope"},
      {"no productName", without(context_fixture(), "productName").dump(),
       capability_fixture().dump()},
      {"no windows", without(context_fixture(), "windows").dump(), capability_fixture().dump()},
      {"no security", without(context_fixture(), "security").dump(), capability_fixture().dump()},
      {"window without label", window_without_label.dump(), capability_fixture().dump()},
      {"width not a number", wrong_width.dump(), capability_fixture().dump()},
      {"sources not a list", wrong_sources.dump(), capability_fixture().dump()},
      {"capability without grants", context_fixture().dump(),
       without(capability_fixture(), "grants").dump()},
  };
  for (const auto& c : cases) {
    // Errors of the JSON parser have to arrive as std::runtime_error too: an exception of an
    // unrelated type passes the catch below and fails the test.
    try {
      shell::build_context(c.context, c.capability, ui_.assets());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << c.name;
      EXPECT_FALSE(std::string(error.what()).empty()) << c.name;
    }
  }
}

TEST_F(ContextTest, UserInterfaceWithoutIndexIsRefused) {
  // One script and no page: the other two arguments are the good fixtures, so the missing index is
  // all there is to refuse.
  const PackedUi no_index({{"/a.js", "text/javascript; charset=utf-8", "1"}});
  try {
    shell::build_context(context_fixture().dump(), capability_fixture().dump(), no_index.assets());
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the user interface has no /index.html");
  }
}

// Directives come out in the order they were written, which sorting by name would break: img-src
// would then precede script-src.
TEST_F(ContextTest, PolicyKeepsDirectiveOrderAndDigestsOnlyScripts) {
  const auto context = build(context_fixture());
  // Within script-src the described sources come first, then the file digests, the page's inline
  // digests, and last those passed by the caller. For /index.html with "runtime" that gives
  // 'self', fileA, fileB, inline1, runtime; /other.html has no inline entry and stops after fileB.
  const struct {
    const char* page;
    std::vector<std::string> extra;
    std::string policy;
  } cases[] = {
      {"/index.html",
       {},
       "default-src 'self'; script-src 'self' 'sha256-fileA' 'sha256-fileB' 'sha256-inline1'; "
       "style-src 'self' 'unsafe-inline'; img-src data: blob:"},
      {"/index.html",
       {"runtime"},
       "default-src 'self'; script-src 'self' 'sha256-fileA' 'sha256-fileB' 'sha256-inline1' "
       "'sha256-runtime'; style-src 'self' 'unsafe-inline'; img-src data: blob:"},
      {"/other.html",
       {},
       "default-src 'self'; script-src 'self' 'sha256-fileA' 'sha256-fileB'; "
       "style-src 'self' 'unsafe-inline'; img-src data: blob:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context.content_security_policy(c.page, c.extra), c.policy) << c.page;
  }
}

TEST_F(ContextTest, ScriptDigestsCanBeTurnedOff) {
  auto json = context_fixture();
  // Replaces the list instead of adding to it, so script-src is now the exempt directive. The
  // exemption also covers digests passed by the caller: "runtime" is missing from the expected
  // policy.
  json["security"]["dangerousDisableAssetCspModification"] = {"script-src"};
  const auto context = build(json);
  EXPECT_EQ(context.content_security_policy("/index.html", {"runtime"}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src data: blob:");
}

TEST_F(ContextTest, CapabilityAllowsGrantedCommandsOnListedWindows) {
  const auto context = build(context_fixture());
  // Names match exactly and per plug-in. "Main" differs from "main" by its case alone and is
  // refused, and read_text_file is granted to fs but not to event. Empty names match nothing.
  const struct {
    const char* window;
    const char* plugin;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "fs", "read_text_file", true},
      {"splashscreen", "fs", "exists", true},
      {"main", "event", "emit", true},
      {"other", "fs", "read_text_file", false},
      {"", "fs", "read_text_file", false},
      {"Main", "fs", "read_text_file", false},
      {"main", "fs", "write_file", false},
      {"main", "fs", "", false},
      {"main", "event", "read_text_file", false},
      {"main", "shell", "execute", false},
      {"main", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context.capability.allows(c.window, c.plugin, c.command), c.allowed)
        << c.window << " " << c.plugin << "." << c.command;
  }
  EXPECT_EQ(context.capability.scopes, Json::parse(R"({"fs": {"allow": ["**"]}})"));
}

}  // namespace

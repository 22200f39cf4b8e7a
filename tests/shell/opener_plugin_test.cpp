#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/plugin_harness.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/session_bus.hpp"

namespace {

using shell::Json;
using testing_support::FakeService;
using testing_support::PluginHarness;

TEST(OpenerPlugin, RefusesUrlsOutsideItsScopeWithoutOpeningThem) {
  PluginHarness opener(shell::make_opener_plugin());
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "velmiran://join/ABC",
                          "smb://server/share", "/home/ana/film.zezera", ""}) {
    EXPECT_EQ(opener.refusal("open_url", {{"url", url}}), std::string("url not allowed: ") + url);
  }
}

TEST(OpenerPlugin, OpensOnlyWithAnInstalledApplication) {
  PluginHarness opener(shell::make_opener_plugin());
  EXPECT_EQ(opener.refusal("open_url", {{"url", "https://example.com/"}, {"with", "sh -c 'id'"}}),
            "application not found: sh -c 'id'");
  EXPECT_EQ(opener.refusal("open_url", {{"url", "https://example.com/"}, {"with", "../../bin/sh"}}),
            "application not found: ../../bin/sh");
}

constexpr const char* file_manager_interface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

TEST(OpenerPlugin, RevealsAnItemThroughTheFileManager) {
  FakeService file_manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           file_manager_interface,
                           [](const std::string&, GVariant*) -> GVariant* { return nullptr; });
  PluginHarness opener(shell::make_opener_plugin());
  const auto folder = testing_support::temporary_home.fresh_folder("Mes projets");
  std::ofstream(folder / "Film.zezera") << "{}";

  EXPECT_EQ(opener.value("reveal_item_in_dir", {{"path", (folder / "Film.zezera").string()}}),
            nullptr);
  EXPECT_EQ(file_manager.calls(),
            std::vector<std::string>{"ShowItems (['file://" +
                                     testing_support::temporary_home.root().string() +
                                     "/Mes%20projets/Film.zezera'], '')"});

  for (const auto& missing : {(folder / "absent.zezera").string(), std::string("Film.zezera")})
    EXPECT_EQ(opener.refusal("reveal_item_in_dir", {{"path", missing}}),
              "path does not exist: " + missing);
  EXPECT_EQ(file_manager.calls().size(), 1u);
}

}  // namespace

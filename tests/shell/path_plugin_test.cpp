#include <gtest/gtest.h>

#include <string>

#include "shell/plugin_harness.hpp"
#include "shell/plugins/path.hpp"

namespace {

using shell::Json;
using testing_support::PluginHarness;

TEST(PathPlugin, ResolvesTheAppFoldersAbsolutely) {
  PluginHarness path(shell::make_path_plugin());
  const auto& folders = path.app().paths();
  const struct {
    const char* directory;
    std::string folder;
  } cases[] = {
      {"appData", folders.data.string()},     {"appLocalData", folders.local_data.string()},
      {"appConfig", folders.config.string()}, {"appCache", folders.cache.string()},
      {"appLog", folders.logs.string()},
  };
  for (const auto& c : cases) {
    const auto answer = path.call("resolve_directory", {{"directory", c.directory}});
    ASSERT_TRUE(answer.ok) << c.directory;
    EXPECT_EQ(answer.value, c.folder) << c.directory;
    EXPECT_EQ(answer.value.get<std::string>().front(), '/') << c.directory;
  }
  const auto unknown = path.call("resolve_directory", {{"directory", "AppData"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "unknown directory: AppData");
}

TEST(PathPlugin, DoesPathArithmetic) {
  PluginHarness path(shell::make_path_plugin());
  const struct {
    const char* command;
    Json args;
    Json answer;
  } cases[] = {
      {"join", {{"paths", {"/a", "b", "c.zezera"}}}, "/a/b/c.zezera"},
      {"dirname", {{"path", "/a/b/c.zezera"}}, "/a/b"},
      {"basename", {{"path", "/a/b/c.zezera"}}, "c.zezera"},
      {"basename", {{"path", "/a/b/c.zezera"}, {"ext", ".zezera"}}, "c"},
      {"basename", {{"path", "/a/.zezera"}, {"ext", ".zezera"}}, ".zezera"},
      {"extname", {{"path", "/a/b/c.ZEZERA"}}, "ZEZERA"},
      {"extname", {{"path", "/a/b/c"}}, ""},
      {"normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"resolve", {{"paths", {"/a", "b", "..", "c"}}}, "/a/c"},
  };
  for (const auto& c : cases) {
    const auto answer = path.call(c.command, c.args);
    ASSERT_TRUE(answer.ok) << c.command << " " << answer.value;
    EXPECT_EQ(answer.value, c.answer) << c.command << " " << c.args;
  }
  EXPECT_FALSE(path.call("dirname", {{"path", 5}}).ok);
}

}  // namespace

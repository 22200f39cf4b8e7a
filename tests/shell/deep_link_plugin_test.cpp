/*
 * Checks which start arguments the deep link plug-in reports as links. An App is built from the
 * embedded context without windows or browser bridge, and its command line is the part that
 * varies. The plug-in receives that app in setup, which has to come before it is asked for links,
 * either through an IpcRouter or directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "shell/plugins/deep_link.hpp"
#include "support/temporary_home.hpp"

namespace {

using shell::Json;

// On success value is the parsed JSON reply; current_links puts a plain string there when no reply
// came.
struct Answer {
  bool ok;
  Json value;
};

// The command line includes the program path as its first element, as argv does.
std::unique_ptr<shell::App> app_started_with(std::vector<std::string> command_line) {
  return std::make_unique<shell::App>(
      shell::build_context(shell::embedded_context_json(), shell::embedded_capability_json(),
                           shell::embedded_ui()),
      shell::AppOptions{
          .windows = false, .browser_bridge = false, .arguments = std::move(command_line)});
}

// The links the plug-in keeps when the process starts with `arguments` after its program path,
// asked for the way the page does, through the router and the embedded capability grant.
Answer current_links(const std::vector<std::string>& arguments) {
  std::vector<std::string> command_line = {"/usr/bin/velmiran"};
  command_line.insert(command_line.end(), arguments.begin(), arguments.end());
  const auto app = app_started_with(std::move(command_line));
  auto plugin = std::make_shared<shell::DeepLinkPlugin>();
  plugin->setup(*app);

  shell::IpcRouter router("key", app->context().capability);
  router.add_plugin(plugin);
  // The callback below writes here by reference, so the router must answer before this function
  // returns; a call left unanswered shows as an empty optional.
  std::optional<Answer> answer;
  router.route({"plugin:deep-link|get_current", "application/json", "key", "main", "{}"},
               std::make_shared<shell::Reply>([&](bool ok, std::string json) {
                 answer = Answer{ok, Json::parse(json)};
               }));
  EXPECT_TRUE(answer.has_value()) << "no answer";
  return answer.value_or(Answer{false, "no answer"});
}

TEST(DeepLinkPlugin, CurrentLinksAreTheStartArgumentsOfItsScheme) {
  const struct {
    std::vector<std::string> arguments;
    Json current;
  } cases[] = {
      {{}, nullptr},
      {{"/home/ana/film.zezera", "--verbose"}, nullptr},
      {{"velmiran://auth/callback?code=1"}, Json::array({"velmiran://auth/callback?code=1"})},
      {{"velmiran://join/ABC", "/home/ana/film.zezera", "velmiran:open"},
       Json::array({"velmiran://join/ABC", "velmiran:open"})},
      {{"https://velmiran.app/x", "velmiranx://y", "xvelmiran://z", "velmiran", "/velmiran:a"},
       nullptr},
  };
  for (const auto& c : cases) {
    const auto answer = current_links(c.arguments);
    EXPECT_TRUE(answer.ok) << c.current;
    EXPECT_EQ(answer.value, c.current);
  }
}

TEST(DeepLinkPlugin, TheProgramPathIsNotALink) {
  const auto app = app_started_with({"velmiran://x"});
  shell::DeepLinkPlugin plugin;
  plugin.setup(*app);
  EXPECT_TRUE(plugin.current().empty());
}

TEST(DeepLinkPlugin, OtherCommandsAreNotItsOwn) {
  shell::DeepLinkPlugin plugin;
  shell::Invoke invoke{"register", Json::object(), "main",
                       std::make_shared<shell::Reply>([](bool, std::string) {})};
  // Declining must leave the reply untouched, so that whoever made the call can still answer it.
  EXPECT_FALSE(plugin.handle("register", invoke));
  EXPECT_FALSE(invoke.reply->answered());
}

}  // namespace

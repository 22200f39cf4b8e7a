#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugin_harness.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/session_bus.hpp"
#include "support/log_test_support.hpp"

namespace {

using shell::Json;
using testing_support::FakeService;
using testing_support::PluginHarness;

constexpr const char* daemon_interface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// A notification daemon that numbers notifications from 41, keeping the number of a replaced one.
GVariant* daemon_answer(const std::string& method, GVariant* parameters) {
  static std::atomic<guint32> next{41};
  if (method == "Notify") {
    guint32 replaces = 0;
    g_variant_get_child(parameters, 1, "u", &replaces);
    return g_variant_new("(u)", replaces ? replaces : next++);
  }
  if (method == "GetCapabilities") {
    const gchar* capabilities[] = {"body", nullptr};
    return g_variant_new("(^as)", capabilities);
  }
  if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "tests", "1", "1.2");
  return nullptr;
}

std::vector<std::string> calls_named(FakeService& daemon, const std::string& method) {
  std::vector<std::string> found;
  for (const auto& call : daemon.calls()) {
    if (call.starts_with(method + " ")) found.push_back(call);
  }
  return found;
}

TEST(NotificationPlugin, WithoutADaemonSendingIsQuietAndLogsOneLine) {
  testing_support::SessionBus::ensure();
  PluginHarness notification(shell::make_notification_plugin());
  const log_test::CapturedLog captured;
  EXPECT_EQ(notification.value("notify", {{"title", "Export terminé"}}), nullptr);
  const auto log = captured.messages("shell::notification");
  EXPECT_TRUE(log.starts_with("not shown: ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(notification.value("get_active"), Json::array());
}

TEST(NotificationPlugin, SendsReplacesListsAndClosesThroughTheDaemon) {
  FakeService daemon("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     daemon_interface, daemon_answer);
  PluginHarness notification(shell::make_notification_plugin());

  EXPECT_EQ(notification.value(
                "notify", {{"title", "Export terminé"}, {"body", "3 tuiles exportées"}, {"id", 7}}),
            nullptr);
  auto sent = calls_named(daemon, "Notify");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("'Velmiran', 0, '', 'Export terminé', '3 tuiles exportées'"),
            std::string::npos)
      << sent[0];
  EXPECT_EQ(notification.value("get_active"),
            Json::parse(R"([{"id": 7, "title": "Export terminé", "body": "3 tuiles exportées"}])"));

  EXPECT_EQ(notification.value("show", {{"title", "Export annulé"}, {"id", 7}}), nullptr);
  sent = calls_named(daemon, "Notify");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find("'Velmiran', 41, '', 'Export annulé', ''"), std::string::npos) << sent[1];
  EXPECT_EQ(notification.value("get_active"),
            Json::parse(R"([{"id": 7, "title": "Export annulé", "body": ""}])"));

  EXPECT_EQ(notification.value("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}}}}}),
            nullptr);
  EXPECT_EQ(notification.value("get_active").size(), 3u);
  EXPECT_EQ(notification.value("cancel", {{"notifications", {7}}}), nullptr);
  EXPECT_EQ(calls_named(daemon, "CloseNotification"),
            std::vector<std::string>{"CloseNotification (41,)"});
  EXPECT_EQ(notification.value("get_active").size(), 2u);

  // The user dismisses "a" (daemon number 42): the daemon says so and it leaves the list.
  daemon.emit("NotificationClosed", g_variant_new("(uu)", 42u, 2u));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (notification.value("get_active").size() == 2u &&
         std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(notification.value("get_active"),
            Json::parse(R"([{"id": 2, "title": "b", "body": ""}])"));
}

TEST(NotificationPlugin, PermissionIsAlwaysGrantedAndTheRestAnswersEmpty) {
  PluginHarness notification(shell::make_notification_plugin());
  const struct {
    const char* command;
    Json answer;
  } cases[] = {
      {"is_permission_granted", true}, {"request_permission", "granted"},
      {"permission_state", "granted"}, {"check_permissions", "granted"},
      {"get_pending", Json::array()},  {"list_channels", Json::array()},
      {"create_channel", nullptr},     {"register_listener", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(notification.value(c.command), c.answer) << c.command;
  EXPECT_EQ(notification.refusal("notify", {{"body", "sans titre"}}),
            "invalid args for command `notification.notify`: missing field `title`");
}

}  // namespace

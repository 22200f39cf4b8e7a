#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "shell/plugin_harness.hpp"
#include "shell/plugins/os.hpp"

namespace {

using shell::Json;
using testing_support::PluginHarness;

TEST(OsPlugin, DescribesThisLinuxSystem) {
  PluginHarness os(shell::make_os_plugin());
  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  char host[256] = "";
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  const struct {
    const char* command;
    Json answer;
  } cases[] = {
      {"arch", system.machine},    {"exe_extension", ""}, {"family", "unix"},
      {"hostname", host},          {"os_type", "linux"},  {"platform", "linux"},
      {"version", system.release},
  };
  for (const auto& c : cases) EXPECT_EQ(os.value(c.command), c.answer) << c.command;
}

TEST(OsPlugin, TheLocaleIsTheLanguageTagOfTheFirstVariableSet) {
  PluginHarness os(shell::make_os_plugin());
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    Json locale;
  } cases[] = {
      {nullptr, nullptr, "fr_FR.UTF-8", "fr-FR"},
      {nullptr, nullptr, "fr_BE.UTF-8@euro", "fr-BE"},
      {nullptr, nullptr, "de", "de"},
      {nullptr, "en_GB.UTF-8", "fr_FR.UTF-8", "en-GB"},
      {"es_ES.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8", "es-ES"},
      {"", "", "fr_CA.UTF-8", "fr-CA"},
      {nullptr, nullptr, "C.UTF-8", nullptr},
      {"POSIX", nullptr, "fr_FR.UTF-8", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  const auto set = [](const char* name, const char* value) {
    value ? setenv(name, value, 1) : unsetenv(name);
  };
  for (const auto& c : cases) {
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    EXPECT_EQ(os.value("locale"), c.locale) << (c.lang ? c.lang : "no LANG");
  }
}

}  // namespace

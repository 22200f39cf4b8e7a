/*
 * Answers the page's questions about the system: some from `uname`, the host name and the locale
 * variables, the others with constants for Linux. Each command reads its value anew and keeps no
 * state.
 */
#include "shell/plugins/os.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "plugins/command_table.hpp"

namespace shell {
namespace {

using plugins::Answer;
using plugins::Runs;

utsname system_name() {
  // Zeroed first, so that the fields are empty strings if `uname` fails.
  utsname name{};
  uname(&name);
  return name;
}

// "fr_FR.UTF-8@euro" -> "fr-FR"; nothing for the "C" and "POSIX" locales.
std::optional<std::string> language_tag(std::string_view locale) {
  // Without a "." or "@" the search gives `npos`, and `substr` then keeps the whole text.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

// The first set of the variables that choose the language of messages.
Answer locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      // The first variable that is not empty decides, even if it names no language: LC_ALL=C with
      // LANG=fr_FR.UTF-8 gives null, not "fr-FR".
      const auto tag = language_tag(value);
      return tag ? Json(*tag) : Json();
    }
  }
  return nullptr;
}

Answer hostname() {
  char name[HOST_NAME_MAX + 1] = "";
  gethostname(name, sizeof name);
  // POSIX does not promise a terminating NUL when the name is cut to fit.
  name[HOST_NAME_MAX] = '\0';
  return plugins::valid_utf8(name);
}

Answer fixed(const char* value) {
  return value;
}

}  // namespace

std::shared_ptr<Plugin> make_os_plugin() {
  return std::make_shared<plugins::TablePlugin>("os", [](App&) {
    return std::vector<plugins::Command>{
        plugins::command("arch", Runs::main_thread, [] { return Answer(system_name().machine); }),
        plugins::command("exe_extension", Runs::main_thread, [] { return fixed(""); }),
        plugins::command("family", Runs::main_thread, [] { return fixed("unix"); }),
        plugins::command("hostname", Runs::main_thread, hostname),
        plugins::command("locale", Runs::main_thread, locale),
        plugins::command("os_type", Runs::main_thread, [] { return fixed("linux"); }),
        plugins::command("platform", Runs::main_thread, [] { return fixed("linux"); }),
        plugins::command("version", Runs::main_thread,
                         [] { return Answer(system_name().release); }),
    };
  });
}

}  // namespace shell

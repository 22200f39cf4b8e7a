#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace shell {

// "plugin:os|<command>": arch, exe_extension, family, hostname, locale, os_type, platform,
// version (the kernel release). The locale is read from LC_ALL, LC_MESSAGES or LANG, the first
// set, as a language tag ("fr_FR.UTF-8" -> "fr-FR"), null for "C" or "POSIX".
std::shared_ptr<Plugin> make_os_plugin();

}  // namespace shell

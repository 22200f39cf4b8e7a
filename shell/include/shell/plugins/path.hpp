#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace shell {

// "plugin:path|<command>": the absolute folders the page writes under, and path arithmetic.
// resolve_directory {directory}: "appData", "appLocalData", "appConfig", "appCache", "appLog",
// "home", "document", "download", "video", "audio", "picture", "desktop" or "temp";
// join {paths}, dirname {path}, basename {path, ext?}, extname {path}, normalize {path},
// is_absolute {path}, resolve {paths}.
std::shared_ptr<Plugin> make_path_plugin();

}  // namespace shell

#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace shell {

// "plugin:dialog|<command>": GTK's native file choosers and message boxes, modal to the
// calling window. open {multiple?, directory?, filters?: [{name, extensions}], defaultPath?,
// title?} -> path | [paths] | null; save {defaultPath?, filters?, title?} -> path | null;
// message {message, title?, kind?: "info" | "warning" | "error"} -> null.
std::shared_ptr<Plugin> make_dialog_plugin();

}  // namespace shell

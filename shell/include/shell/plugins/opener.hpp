#pragma once

#include <memory>
#include <optional>

#include "shell/json.hpp"
#include "shell/plugin.hpp"

namespace shell {

// "plugin:opener|<command>": open_url {url, with?} opens a URL that matches the scope (in the
// capability file's form; by default the application's "opener" scope) with the default
// application, or with the installed application whose desktop id is `with`;
// reveal_item_in_dir {path} shows the file in the file manager, or opens its folder.
std::shared_ptr<Plugin> make_opener_plugin(std::optional<Json> scope = std::nullopt);

}  // namespace shell

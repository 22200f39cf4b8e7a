/*
 * Builds an app's folders by appending its identifier to GLib's per-user data, config and cache
 * folders; logs go under data.
 */
#include "shell/paths.hpp"

#include <glib.h>

namespace shell {

AppPaths app_paths(std::string_view identifier) {
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / identifier;
  return {data, data, std::filesystem::path(g_get_user_config_dir()) / identifier,
          std::filesystem::path(g_get_user_cache_dir()) / identifier, data / "logs"};
}

}  // namespace shell

#pragma once

#include <filesystem>
#include <string_view>

namespace shell {

// The application's folders on Linux, named after its identifier, following the XDG variables:
// data and local data in $XDG_DATA_HOME, configuration in $XDG_CONFIG_HOME, cache in
// $XDG_CACHE_HOME, logs in the local data folder's "logs". Nothing is created here.
struct AppPaths {
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path config;
  std::filesystem::path cache;
  std::filesystem::path logs;
};

AppPaths app_paths(std::string_view identifier);

}  // namespace shell

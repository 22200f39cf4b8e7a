#pragma once

// One temporary home for the whole test program. HOME and the XDG folders point into it from
// static initialisation on, before any App resolves its folders (GLib caches them on first use).
// The folder is removed when the program ends.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/app.hpp"

namespace testing_support {

class TemporaryHome {
 public:
  TemporaryHome() {
    auto pattern = (std::filesystem::temp_directory_path() / "velmiran-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  ~TemporaryHome() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A fresh, empty folder of this name inside the home.
  std::filesystem::path fresh_folder(const std::string& name) const {
    const auto folder = root_ / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  std::filesystem::path root_;
};

inline const TemporaryHome temporary_home;

// Removes what earlier tests left in the app's own folders (they share one home).
inline void clear_app_folders(const shell::App& app) {
  for (const auto& folder : {app.paths().data, app.paths().config, app.paths().cache}) {
    std::filesystem::remove_all(folder);
  }
}

}  // namespace testing_support

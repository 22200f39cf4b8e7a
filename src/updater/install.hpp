#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "platform/result.hpp"

// The Linux install of an update package: a tar archive of the installed tree ("bin/velmiran",
// "share/…", as `cmake --install` lays it down). The tree is unpacked beside the current one,
// then the two are exchanged by one atomic rename; the replaced tree stays as
// "<install>.previous" for one rollback.
namespace velmiran {

// The install the running program belongs to: the folder above its "bin" folder, and its
// installer kind, "tarball" when the packaging marked it so ("share/velmiran/bundle"), else
// "unknown" (a system package or a build folder, which the updater never replaces).
struct InstallTree {
  std::filesystem::path root;
  std::string bundle_type;
};

inline constexpr std::string_view bundle_marker = "share/velmiran/bundle";

InstallTree install_tree_of(const std::filesystem::path& executable);

// "<root>.previous": the tree the last update replaced.
std::filesystem::path previous_install(const std::filesystem::path& root);

// Unpacks `package` beside `tree.root`, checks it holds an executable "bin/velmiran" and
// switches to it. Errors are French texts; on any of them the current install is untouched.
Result<Nothing> install_package(std::string_view package, const InstallTree& tree);

// Exchanges the install with "<root>.previous" (the update before is undone; doing it again
// redoes it). Errors are French texts.
Result<Nothing> roll_back_install(const std::filesystem::path& root);

}  // namespace velmiran

/*
 * Installs tarball packages over a small program tree and rolls them back, on real folders inside
 * a temporary directory. make_tree writes trees that differ by their version, tar_of packs one
 * into the bytes that install_package takes, and version_in tells which tree is in place. The
 * tests then look at the install, the previous version kept beside it and the other entries of the
 * parent folder, so a half-done switch or a leftover folder shows up.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using testing_support::file_text;
using testing_support::write_file;

// An installed tree: the program and a data file, marked as a tarball install.
fs::path make_tree(const fs::path& root, const std::string& version, bool marked = true) {
  write_file(root / "bin" / "velmiran", "#!/bin/sh\necho " + version + "\n");
  // Mode 0755. The archive carries it along, which lets the test check that the program is still
  // executable after the install.
  fs::permissions(root / "bin" / "velmiran", fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
  write_file(root / "share" / "velmiran" / "version", version);
  // Without this file install_tree_of reports the kind "unknown", and install_package refuses such
  // a tree.
  if (marked) write_file(root / bundle_marker, "tarball\n");
  return root;
}

// `tar` of `tree`'s contents, with `extra` arguments before the member list.
std::string tar_of(const fs::path& tree, std::vector<std::string> members = {"."}) {
  testing_support::TempDir out;
  const auto archive = out.path() / "package.tar.gz";
  // -C comes before the members, so they are stored relative to the tree and not under its
  // temporary path.
  std::vector<std::string> argv{"/usr/bin/tar", "-czf", archive.string(), "-C", tree.string()};
  argv.insert(argv.end(), members.begin(), members.end());
  testing_support::run_tool(argv);
  // Reads the archive into the result while the temporary folder still exists, since `out` is
  // destroyed on return.
  return file_text(archive);
}

std::string version_in(const fs::path& root) {
  return file_text(root / "share" / "velmiran" / "version");
}

TEST(UpdateInstall, SwitchesToTheNewTreeKeepsThePreviousAndRollsBack) {
  testing_support::TempDir dir;
  const auto root = make_tree(dir.path() / "velmiran", "1.13.1");
  const auto package = tar_of(make_tree(dir.path() / "new", "1.14.0"));

  const auto tree = install_tree_of(root / "bin" / "velmiran");
  // Compared in canonical form, because the temporary directory may itself be reached through a
  // symbolic link.
  EXPECT_EQ(tree.root, fs::canonical(root));
  EXPECT_EQ(tree.bundle_type, "tarball");
  ASSERT_TRUE(install_package(package, tree).ok());
  EXPECT_EQ(version_in(root), "1.14.0");
  EXPECT_EQ(version_in(previous_install(root)), "1.13.1");
  EXPECT_EQ(fs::status(root / "bin" / "velmiran").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // No staging folder is left beside the install.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    beside.push_back(entry.path().filename());
  // directory_iterator gives entries in no specified order, so they are sorted before the
  // comparison.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"new", "velmiran", "velmiran.previous"}));

  // A second update replaces the kept version; a rollback exchanges the two, twice restores.
  ASSERT_TRUE(install_package(tar_of(make_tree(dir.path() / "newer", "1.15.0")), tree).ok());
  // Only one earlier version is kept: 1.14.0 takes the place of 1.13.1, which can no longer be
  // restored.
  EXPECT_EQ(version_in(previous_install(root)), "1.14.0");
  ASSERT_TRUE(roll_back_install(root).ok());
  EXPECT_EQ(version_in(root), "1.14.0");
  EXPECT_EQ(version_in(previous_install(root)), "1.15.0");
  ASSERT_TRUE(roll_back_install(root).ok());
  EXPECT_EQ(version_in(root), "1.15.0");
}

TEST(UpdateInstall, BadPackagesAndForeignInstallsLeaveTheInstallAlone) {
  testing_support::TempDir dir;
  const auto root = make_tree(dir.path() / "velmiran", "1.13.1");
  const auto good = make_tree(dir.path() / "good", "1.14.0");
  const auto without_program = dir.path() / "without_program";
  write_file(without_program / "share" / "velmiran" / "version", "1.14.0");
  const auto with_link = make_tree(dir.path() / "with_link", "1.14.0");
  fs::create_symlink("/etc/passwd", with_link / "share" / "passwd");
  const auto climbing = dir.path() / "climbing";
  write_file(climbing / "x" / "evil", "evil");

  struct Case {
    std::string name;
    std::string package;
    InstallTree tree;
    std::string error;  // start of the French refusal
  };
  // A valid target, so in the rows that use it only the package can cause the refusal. The "system
  // install" row does the reverse, with a good package and the kind "unknown".
  const InstallTree ours{fs::canonical(root), "tarball"};
  // In the climbing row tar runs inside climbing/x and -P keeps the leading ../ of ../x/evil,
  // which GNU tar would otherwise strip.
  const Case cases[] = {
      {"not an archive", "this is not a tar file", ours, "Le paquet de mise à jour est illisible"},
      {"no program", tar_of(without_program), ours,
       "Le paquet de mise à jour est illisible : il ne contient pas"},
      {"a link", tar_of(with_link), ours, "Le paquet de mise à jour est illisible : lien"},
      {"a path out of the tree", tar_of(climbing / "x", {"-P", "../x/evil"}), ours,
       "Le paquet de mise à jour est illisible : chemin refusé"},
      {"a system install",
       tar_of(good),
       {fs::canonical(root), "unknown"},
       "Cette installation de Velmiran est gérée par le système"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto installed = install_package(c.package, c.tree);
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().value.get<std::string>().starts_with(c.error))
        << installed.error().value;
    EXPECT_EQ(version_in(root), "1.13.1");
    // A previous install appears only after a successful switch, so a refusal must not create one.
    EXPECT_FALSE(fs::exists(previous_install(root)));
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // The five are velmiran, good, without_program, with_link and climbing. The "plain" tree is
    // made after the loop; a folder added before it changes this number.
    EXPECT_EQ(entries, 5u) << "a staging folder was left";
  }
  EXPECT_EQ(
      install_tree_of(make_tree(dir.path() / "plain", "1", false) / "bin" / "velmiran").bundle_type,
      "unknown");
  // This tree was never updated, so there is no previous version to go back to.
  EXPECT_FALSE(roll_back_install(dir.path() / "plain").ok());
}

}  // namespace
}  // namespace velmiran

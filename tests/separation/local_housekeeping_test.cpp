// Removing local separation assets: the keep-list sweep, the clean-up command and the start-up
// purge, which the commands wait for.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "log/file.hpp"
#include "separation/local/context.hpp"
#include "separation/local/folders.hpp"
#include "separation/local/purge.hpp"
#include "support/app_support.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velmiran::local_sep;

// Builds small trees of fake separation assets on disk and checks what each kind of removal leaves
// behind. The fixture's tree serves the direct calls to the sweep and the purge, whose counts and
// byte totals follow from the file sizes written in SetUp. The last two tests start the purge
// through an app instead, where it works on its own thread: one waits for it with await_purge, the
// other leaves the waiting to local_sep_context.
void file_of(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class LocalSepHousekeeping : public ::testing::Test {
 protected:
  // The sizes matter to the purge test, which adds them up per folder; a file added here changes
  // its expected totals.
  void SetUp() override {
    file_of(runtime_ / "models" / "separation" / "a" / "a.ckpt", 10);
    file_of(runtime_ / "models" / "separation" / "b" / "b.ckpt", 10);
    file_of(runtime_ / "models" / "separation" / "c", 1);
    file_of(runtime_ / "engines" / "x" / "w", 1);
    file_of(runtime_ / "separator-py" / std::string(pinned_runtime_tag) / "cpu" / "s", 1);
    file_of(runtime_ / "separator-py" / "torch2.8-old" / "cpu" / "s", 1);
    file_of(runtime_ / "separator-py" / "notes.txt", 1);
    // The link leads from the models folder into engines, so a sweep or a size count that followed
    // links would touch or count files of another folder.
    fs::create_directory_symlink(runtime_ / "engines" / "x",
                                 runtime_ / "models" / "separation" / "link");
  }

  fs::path data_ = testing_support::temporary_home.fresh_folder("local-sep-housekeeping");
  // Built from data_, so it must stay declared after it.
  fs::path runtime_ = data_ / "runtime";
};

TEST_F(LocalSepHousekeeping, CleanupKeepsTheListedModelsAndThePinnedRuntime) {
  const auto count = cleanup_orphans(data_, {"a"});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 3u);  // b, engines/x and the old runtime build
  const auto models = runtime_ / "models" / "separation";
  EXPECT_TRUE(fs::exists(models / "a" / "a.ckpt"));
  EXPECT_FALSE(fs::exists(models / "b"));
  EXPECT_TRUE(fs::exists(models / "c")) << "plain files stay";
  // is_symlink looks at the link itself. Its target engines/x has just been removed, so exists
  // would follow the link and answer false.
  EXPECT_TRUE(fs::is_symlink(models / "link")) << "links stay";
  EXPECT_FALSE(fs::exists(runtime_ / "separator-py" / "torch2.8-old"));
  EXPECT_TRUE(fs::exists(runtime_ / "separator-py" / std::string(pinned_runtime_tag)));
  EXPECT_TRUE(fs::exists(runtime_ / "separator-py" / "notes.txt"));
}

TEST_F(LocalSepHousekeeping, AnEmptyKeepListRemovesOnlyOldRuntimes) {
  testing::internal::CaptureStderr();
  const auto count = cleanup_orphans(data_, {});
  const auto refused = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(count.ok());
  // Just the torch2.8-old build: the empty list protects models and engines but has no say over
  // runtime builds.
  EXPECT_EQ(count.value(), 1u);
  EXPECT_TRUE(fs::exists(runtime_ / "models" / "separation" / "b"));
  EXPECT_TRUE(fs::exists(runtime_ / "engines" / "x"));
  EXPECT_EQ(refused,
            "[local-sep] gc: empty keep-list — refusing to delete\n"
            "[local-sep] gc: empty keep-list — refusing to delete\n");
  // A missing folder counts as nothing to remove, not as an error.
  EXPECT_EQ(local_sep_gc(data_ / "missing", {}).value(), 0u);
  // Names compare case-sensitively.
  EXPECT_EQ(local_sep_gc(runtime_ / "models" / "separation", {"A", "b"}).value(), 1u);
  EXPECT_FALSE(fs::exists(runtime_ / "models" / "separation" / "a"));
}

TEST_F(LocalSepHousekeeping, PurgeRemovesTheAssetFoldersAndReportsTheirSize) {
  file_of(runtime_ / "models" / "other" / "keep", 1);
  // Taken before the purge and from the same path string the link was made with, since the link's
  // own size is the length of that text.
  const auto link_target_length = (runtime_ / "engines" / "x").string().size();
  const auto outcome = purge_local_separation_dirs(runtime_);
  ASSERT_EQ(outcome.removed.size(), 3u);
  EXPECT_EQ(outcome.removed[0].first, runtime_ / "models" / "separation");
  // The files' sizes plus the link's own size (its target's length), never what it points to.
  EXPECT_EQ(outcome.removed[0].second, 21u + link_target_length);
  EXPECT_EQ(outcome.removed[1], std::make_pair(runtime_ / "engines", std::uint64_t{1}));
  // One byte for each of the two runtime builds and one for notes.txt, which the sweep spares but
  // the purge takes.
  EXPECT_EQ(outcome.removed[2].second, 3u);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_TRUE(fs::exists(runtime_ / "models" / "other")) << "models holds another folder";
  fs::remove_all(runtime_ / "models" / "other");
  // With models/other gone, this second pass still deletes the empty models folder but doesn't
  // report it among the removed ones.
  EXPECT_TRUE(purge_local_separation_dirs(runtime_).removed.empty());
  EXPECT_FALSE(fs::exists(runtime_ / "models")) << "an empty models folder goes too";
}

TEST(LocalSepPurge, StartsOnItsThreadLogsAndHoldsTheCommandsUntilDone) {
  shell::App app(testing_support::embedded_context(), {.windows = false, .browser_bridge = false});
  testing_support::clear_app_folders(app);
  const auto logs = testing_support::temporary_home.fresh_folder("local-sep-purge-log");
  velmiran::log::open_log_file(logs);
  // No runtime folder: nothing starts, nothing is logged.
  velmiran::purge_local_separation(app);
  // Must return even though no purge was started.
  await_purge();
  const auto runtime = app.paths().data / "runtime";
  // A sparse file: its size counts, no disk is used.
  const auto big = runtime / "separator-py" / std::string(pinned_runtime_tag) / "cpu" / "big";
  file_of(big, 0);
  // The log counts in units of a thousand million bytes, so 3,500,000,000 reads as 3.50.
  fs::resize_file(big, 3'500'000'000);
  velmiran::purge_local_separation(app);
  await_purge();
  EXPECT_FALSE(fs::exists(runtime / "separator-py"));
  EXPECT_FALSE(installed_sidecar_path(app.paths().data));
  bool logged = false;
  for (const auto& line : log_test::logged(logs / "velmiran.log")) {
    logged |= line.target == "velmiran_lib::local_separation::purge" &&
              line.message == "[local-sep] purge: " + (runtime / "separator-py").string() +
                                  " supprimé (3.50 Go)";
  }
  EXPECT_TRUE(logged);
}

TEST(LocalSepPurge, CommandsStartOnlyOnceThePurgeHasEnded) {
  shell::App app(testing_support::embedded_context(), {.windows = false, .browser_bridge = false});
  testing_support::clear_app_folders(app);
  const auto build =
      app.paths().data / "runtime" / "separator-py" / std::string(pinned_runtime_tag);
  // Many small files make the purge last long enough that a command which didn't wait would
  // probably find the build half deleted.
  for (int i = 0; i < 3000; ++i) file_of(build / "cpu" / "lib" / std::to_string(i), 1);
  file_of(build / "cpu" / "velmiran-separator-py", 1);
  velmiran::purge_local_separation(app);
  // What a command sees once it has its context: nothing of the purged install, never half.
  const auto context = local_sep_context(app);
  EXPECT_FALSE(fs::exists(build));
  EXPECT_FALSE(installed_sidecar_path(context.data));
}

}  // namespace

/*
 * Checks which paths count as project files, how launch arguments are filtered down to them, and
 * how the chosen paths wait in `PendingOpenState` until they are taken. The file tests work on
 * real files in a fresh folder, because the answer depends on what exists on disk. The
 * second-launch test joins the parts: `on_second_instance` picks the files from the arguments and
 * the launch folder, and `take` hands them out and empties the state.
 */
#include "app/file_open.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class ProjectFilesTest : public ::testing::Test {
 protected:
  // Creates the file and returns its path, whereas `path` below only names one. The parent folder
  // must already exist, since opening a stream creates none.
  std::string file(const std::string& name) {
    const auto path = folder_ / name;
    std::ofstream(path) << "{}";
    return path.string();
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_ = testing_support::temporary_home.fresh_folder("project-files");
};

TEST_F(ProjectFilesTest, ProjectFilesAreExistingRegularFilesWithTheirExtension) {
  fs::create_directory(folder_ / "X.zezera");
  fs::create_symlink(file("cible.zezera"), folder_ / "lien.zezera");
  // The target is a project file but the link's own name ends in .txt, and it is the link's name
  // that decides.
  fs::create_symlink(path("cible.zezera"), folder_ / "lien.txt");
  // Nothing creates the target, so the extension is right but no file stands behind the link.
  fs::create_symlink(path("absent.zezera"), folder_ / "casse.zezera");
  // The calls to `file` create their files while the table is built, before the first check. The
  // name ".zezera" is refused because a leading dot does not start an extension.
  const struct {
    std::string path;
    bool project;
  } cases[] = {
      {file("Film.ZEZERA"), true},
      {file("film.zezera"), true},
      {file("Archive.ZezeraPkg"), true},
      {file("archive.zezerapkg"), true},
      {file("Épisode 2.zezera"), true},
      {path("lien.zezera"), true},
      {path("Absent.zezera"), false},
      {path("X.zezera"), false},
      {file("film.zezera.bak"), false},
      {file(".zezera"), false},
      {file("film"), false},
      {file("film."), false},
      {file("film.zezer"), false},
      {file("film.zezerapkgs"), false},
      {path("lien.txt"), false},
      {path("casse.zezera"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::is_project_file(c.path), c.project) << c.path;
}

TEST_F(ProjectFilesTest, ArgumentsKeepProjectFilesInOrderUnchanged) {
  const auto first = file("b.zezera");
  const auto second = file("a.ZEZERAPKG");
  const auto note = file("note.txt");
  // Names the same file as `first`; it is kept as written, neither shortened nor dropped as a
  // duplicate.
  const auto unnormalised = folder_.string() + "/./b.zezera";
  // The program carries a project extension itself, so only the count of skipped arguments keeps
  // it out.
  const auto program = file("velmiran.zezera");

  EXPECT_EQ(velmiran::project_file_args({program, first, note, second, "--flag", unnormalised}, 1),
            (Paths{first, second, unnormalised}));
  EXPECT_EQ(velmiran::project_file_args({program, first}, 0), (Paths{program, first}));
  EXPECT_EQ(velmiran::project_file_args({program}, 1), Paths{});
  // Skipping 5 of 2 arguments gives an empty list.
  EXPECT_EQ(velmiran::project_file_args({program, first}, 5), Paths{});
}

// A later launch names files relative to the folder it was started in, not the running one's.
TEST_F(ProjectFilesTest, LaterLaunchesAnnounceTheirFilesFromTheirOwnFolder) {
  fs::create_directories(folder_ / "projets" / "saison");
  fs::create_directories(folder_ / "ailleurs" / "saison");
  const auto film = file("projets/Film.zezera");
  const auto episode = file("projets/saison/Episode.ZEZERAPKG");
  // Shares its relative name with the episode in `projets`, so resolving from the wrong folder
  // would not go unnoticed.
  file("ailleurs/saison/Episode.ZEZERAPKG");
  file("projets/notes.txt");
  const auto absolute = file("Archive.zezerapkg");
  const auto projects = (folder_ / "projets").string();

  shell::App app(testing_support::embedded_context(),
                 {.windows = false, .browser_bridge = false, .arguments = {}});
  app.manage(std::make_shared<velmiran::PendingOpenState>());
  auto& pending = *app.try_state<velmiran::PendingOpenState>();
  // The first argument is the program's name and is skipped, so "Film.zezera" alone announces
  // nothing even though `projets` holds it. Relative names are joined to the launch folder without
  // tidying: "../projets/Film.zezera" keeps its dots.
  const struct {
    Paths arguments;
    std::string folder;
    Paths announced;
  } cases[] = {
      {{"velmiran", "Film.zezera", "notes.txt", "absent.zezera", "saison/Episode.ZEZERAPKG"},
       projects,
       {film, episode}},
      {{"velmiran", absolute, "../projets/Film.zezera"},
       (folder_ / "ailleurs").string(),
       {absolute, (folder_ / "ailleurs" / "../projets/Film.zezera").string()}},
      {{"velmiran", "Film.zezera"}, (folder_ / "ailleurs").string(), {}},
      {{"Film.zezera"}, projects, {}},
  };
  for (const auto& c : cases) {
    velmiran::on_second_instance(app, c.arguments, c.folder);
    EXPECT_EQ(pending.take(), c.announced) << c.arguments.back();
  }
}

TEST(PendingOpenFiles, TakenOnceThenEmpty) {
  velmiran::PendingOpenState state;
  auto none = velmiran::consume_pending_open_files(state);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), Paths{});

  state.append({"/p/a.zezera", "/p/b.zezera"});
  state.append({"/p/c.zezerapkg"});
  auto taken = velmiran::consume_pending_open_files(state);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken.value(), (Paths{"/p/a.zezera", "/p/b.zezera", "/p/c.zezerapkg"}));
  EXPECT_EQ(velmiran::consume_pending_open_files(state).value(), Paths{});

  state.append({"/p/later.zezera"});
  EXPECT_EQ(velmiran::consume_pending_open_files(state).value(), Paths{"/p/later.zezera"});
}

TEST(PendingOpenFiles, ConcurrentAppendsAreAllTakenOnce) {
  constexpr int threads = 4;
  constexpr int per_thread = 200;
  velmiran::PendingOpenState state;
  std::vector<std::string> taken;
  {
    // Leaving this block joins the threads, so the `take` after it sees every append that was
    // still to come.
    std::vector<std::jthread> appenders;
    for (int t = 0; t < threads; ++t) {
      appenders.emplace_back([&state, t] {
        for (int i = 0; i < per_thread; ++i)
          state.append({std::to_string(t) + "/" + std::to_string(i)});
      });
    }
    // Takes while the threads are still appending; a path lost or handed out twice would change
    // the total of 4 × 200 = 800.
    for (int i = 0; i < 50; ++i) {
      for (auto& path : state.take()) taken.push_back(std::move(path));
    }
  }
  for (auto& path : state.take()) taken.push_back(std::move(path));

  ASSERT_EQ(taken.size(), static_cast<std::size_t>(threads * per_thread));
  // Holds the next index expected from each thread. Threads may interleave, as in "2/0", "0/0",
  // "2/1", but "2/1" before "2/0" fails.
  std::vector<int> next(threads, 0);
  for (const auto& path : taken) {
    const int t = std::stoi(path.substr(0, path.find('/')));
    EXPECT_EQ(path, std::to_string(t) + "/" + std::to_string(next[t]++)) << "out of order";
  }
}

}  // namespace

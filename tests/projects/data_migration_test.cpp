/*
 * Tests the move of an earlier version's folders to the current layout, from its smallest steps to
 * whole runs. The first groups cover rewriting legacy paths in strings, project documents,
 * database rows and the proxy index, and merging file trees with quarantine for collisions. The
 * later tests place legacy files, and sometimes a state file, before calling run_data_migration,
 * then check the outcome, the files and the recorded state. That state matters: with "done"
 * already recorded, a collision is settled in favour of the current file, otherwise in favour of
 * the legacy one.
 */
#include "projects/data_migration.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/recordings.hpp"
#include "platform/app_paths.hpp"
#include "platform/zip_extract.hpp"
#include "projects/archive_export.hpp"
#include "projects/asset_duplication.hpp"
#include "projects/legacy_paths.hpp"
#include "projects/legacy_rows.hpp"
#include "projects/merge_move.hpp"
#include "projects/migration_pass.hpp"
#include "projects/proxy_index_migration.hpp"
#include "support/app_support.hpp"
#include "support/file_contents.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmiran;
using testing_support::file_text;
using testing_support::write_file;

// The root matches with its exact case, and only where the path ends or a separator follows, so
// root + "2/stems/a.wav" is not touched. Below the root, a leading stems or clips folder gains
// "media/", and a .zezera file directly in the root goes to "projects/". Other entries keep their
// relative path, including a bare "/stems" with nothing under it.
TEST(LegacyPaths, RewriteRule) {
  const LegacyPathRewrite map{"/h/.local/share/fr.dravel.velmiran", "/h/.local/share/app.velmiran"};
  const std::string old_root = map.legacy_root;
  const std::string new_root = map.new_root;
  // The first separator after the root sets the style: "/stems\p1\vocals.wav" comes out with
  // slashes throughout, "\stems\p1\vocals.wav" with backslashes. Repeated separators after the
  // root shrink to one. A nullopt means that the path is not under the root, which differs from a
  // path rewritten to itself.
  const struct {
    std::string path;
    std::optional<std::string> rewritten;
  } cases[] = {
      {old_root, new_root},
      {old_root + "\\\\\\", new_root + "\\"},
      {old_root + "2/stems/a.wav", std::nullopt},
      {old_root + "\\stems\\p1\\vocals.wav", new_root + "\\media\\stems\\p1\\vocals.wav"},
      {old_root + "/stems\\p1\\vocals.wav", new_root + "/media/stems/p1/vocals.wav"},
      {old_root + "//clips/c.mp4", new_root + "/media/clips/c.mp4"},
      {old_root + "/recordings/p/t.wav", new_root + "/recordings/p/t.wav"},
      {old_root + "/Stems/x", new_root + "/Stems/x"},
      {old_root + "/STEMS/x", new_root + "/STEMS/x"},
      {old_root + "/stems", new_root + "/stems"},
      {old_root + "/old.ZEZERA", new_root + "/old.ZEZERA"},
      {old_root + "/My film.zezera", new_root + "/projects/My film.zezera"},
      {old_root + "/a/My film.zezera", new_root + "/a/My film.zezera"},
      {old_root + "/a/stems/x", new_root + "/a/stems/x"},
      {"/h/.local/share/FR.dravel.velmiran/stems/a", std::nullopt},
      {"/elsewhere/a.wav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_legacy_path(c.path, map), c.rewritten) << c.path;
}

TEST(LegacyPaths, ProjectDocumentIsRewrittenInPlaceKeepingItsShape) {
  const auto folder = testing_support::temporary_home.fresh_folder("migration-documents");
  const LegacyPathRewrite map{"/old", "/new"};
  const auto document = folder / "film.zezera";
  // The document mixes values that a careless round trip would change: the largest 64-bit unsigned
  // integer, 2.0 beside integers, an escaped control character and empty containers.
  write_file(document,
             R"({"/old/key":"/old/stems/a.wav","n":1,"big":18446744073709551615,"f":1.5,"e":{},)"
             R"("list":[[],"/old/x","é/\u0001",2.0,null]})");
  auto count = rewrite_project_file_paths(document, map);
  ASSERT_TRUE(count.ok()) << count.error().value;
  // The two are the value of "/old/key" and the "/old/x" in the list. The key itself also begins
  // with the old root but is neither changed nor counted.
  EXPECT_EQ(count.value(), 2u);
  EXPECT_EQ(file_text(document),
            "{\n  \"/old/key\": \"/new/media/stems/a.wav\",\n  \"n\": 1,\n"
            "  \"big\": 18446744073709551615,\n  \"f\": 1.5,\n  \"e\": {},\n  \"list\": [\n"
            "    [],\n    \"/new/x\",\n    \"é/\\u0001\",\n    2.0,\n    null\n  ]\n}");
  // The temporary sibling must be gone once the document is written.
  EXPECT_FALSE(fs::exists(folder / "film.zezera.migtmp"));

  // Nothing to rewrite: the file keeps its bytes and its time.
  const auto before = fs::last_write_time(document);
  const auto bytes = file_text(document);
  ASSERT_TRUE(rewrite_project_file_paths(document, map).ok());
  EXPECT_EQ(fs::last_write_time(document), before);
  EXPECT_EQ(file_text(document), bytes);

  const auto deep = folder / "deep.zezera";
  // Sets the nesting limit: 128 open arrays are refused here, while 127 around a string are
  // accepted at the end of the test.
  write_file(deep, std::string(128, '[') + std::string(128, ']'));
  const auto trailing = folder / "trailing.zezera";
  // A complete value followed by other text is refused as well, although its first part holds a
  // path that could be rewritten.
  write_file(trailing, R"(["/old/a"] x)");
  for (const auto& refused : {deep, trailing}) {
    const auto kept = file_text(refused);
    auto result = rewrite_project_file_paths(refused, map);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(
        result.error().value.get<std::string>().starts_with("JSON invalide " + refused.string()));
    EXPECT_EQ(file_text(refused), kept);
  }
  write_file(deep, std::string(127, '[') + "\"/old\"" + std::string(127, ']'));
  EXPECT_TRUE(rewrite_project_file_paths(deep, map).ok());
}

TEST(MergeMove, QuarantineNames) {
  // The number goes before the last extension only, so archive.tar.gz becomes archive.tar-2.gz;
  // without an extension it goes at the end.
  EXPECT_EQ(quarantine_name("/q/clip.mp4", 3), fs::path("/q/clip-3.mp4"));
  EXPECT_EQ(quarantine_name("/q/notes", 2), fs::path("/q/notes-2"));
  EXPECT_EQ(quarantine_name("/q/archive.tar.gz", 2), fs::path("/q/archive.tar-2.gz"));

  const auto folder = testing_support::temporary_home.fresh_folder("quarantine");
  write_file(folder / "q/clip.mp4", "1");
  write_file(folder / "q/clip-2.mp4", "2");
  write_file(folder / "src.mp4", "3");
  // A false result means success. The wanted name and its "-2" form are both taken, so the first
  // free name is "-3"; numbering starts at 2.
  ASSERT_FALSE(move_to_quarantine(folder / "src.mp4", folder / "q/clip.mp4"));
  EXPECT_EQ(file_text(folder / "q/clip-3.mp4"), "3");
}

TEST(MergeMove, MergesTreesAndRecordsOnlyRealCollisions) {
  const auto root = testing_support::temporary_home.fresh_folder("merge-move");
  write_file(root / "src/same.txt", "same");
  write_file(root / "src/other.txt", "left");
  // Same length as its counterpart "abce" but a different last byte, so comparing sizes alone
  // would take the two for equal and lose one.
  write_file(root / "src/sized.txt", "abcd");
  write_file(root / "src/new.txt", "new");
  write_file(root / "src/sub/a.txt", "a");
  fs::create_directories(root / "src/empty");
  // A folder facing a file of the same name collides as a whole: the folder is recorded, not the x
  // inside it.
  write_file(root / "src/folder-vs-file/x", "x");
  write_file(root / "dst/same.txt", "same");
  write_file(root / "dst/other.txt", "right!");
  write_file(root / "dst/sized.txt", "abce");
  fs::create_directories(root / "dst/empty");
  write_file(root / "dst/folder-vs-file", "file");

  std::vector<Collision> collisions;
  ASSERT_FALSE(merge_move(root / "src", root / "dst", collisions));
  std::set<std::string> collided;
  for (const auto& collision : collisions) collided.insert(collision.source.filename().string());
  EXPECT_EQ(collided, (std::set<std::string>{"other.txt", "sized.txt", "folder-vs-file"}));
  // An identical file is not a collision: the destination already has the content, so the source
  // copy is simply removed.
  EXPECT_FALSE(fs::exists(root / "src/same.txt"));
  EXPECT_FALSE(fs::exists(root / "src/new.txt"));
  EXPECT_FALSE(fs::exists(root / "src/empty"));
  EXPECT_EQ(file_text(root / "dst/new.txt"), "new");
  EXPECT_EQ(file_text(root / "dst/sub/a.txt"), "a");
  // After a collision both sides stay as they were, and the recorded entry lets the caller decide
  // which one to keep.
  EXPECT_EQ(file_text(root / "src/other.txt"), "left");
  EXPECT_EQ(file_text(root / "dst/other.txt"), "right!");

  // A missing source: nothing happens, not even the destination's folder.
  ASSERT_FALSE(merge_move(root / "nope", root / "made/x", collisions));
  EXPECT_FALSE(fs::exists(root / "made"));
}

TEST(MergeMove, AnotherVolumeIsCrossedByCopyingOnlyOnExdev) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || ::access(shm.c_str(), W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  // The process id keeps test runs in progress at the same time apart in this shared folder, and
  // the remove_all clears what an interrupted run with the same id left.
  const auto source = shm / ("velmiran-merge-" + std::to_string(::getpid()));
  fs::remove_all(source);
  write_file(source / "clips/c.mp4", "clip");
  write_file(source / "notes", "notes");
  const auto root = testing_support::temporary_home.fresh_folder("merge-exdev");
  std::vector<Collision> collisions;
  // rename() fails with EXDEV between two filesystems, so when the test home is not on the one
  // behind /dev/shm, the files have to be copied and their sources deleted.
  ASSERT_FALSE(merge_move(source, root / "moved", collisions));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(file_text(root / "moved/clips/c.mp4"), "clip");
  EXPECT_EQ(file_text(root / "moved/notes"), "notes");
  // No partial copy may remain beside the finished clip.
  EXPECT_FALSE(fs::exists(root / "moved/clips/c.part-migration"));
  EXPECT_TRUE(collisions.empty());
}

TEST(MigrationPass, ClassificationTables) {
  using Root = LegacyDestination::Root;
  // The kind of entry counts as much as its name: a folder "stems" goes to media/stems, a file of
  // that name stays at the top. In the same way a.zezera goes to projects only as a file. The
  // database and its -wal file must end up together, because SQLite looks for the log beside the
  // database.
  const struct {
    const char* name;
    bool folder;
    Root root;
    const char* relative;
  } data_cases[] = {
      {"EBWebView", true, Root::skip, ""},
      {"zezera-session.lock", false, Root::skip, ""},
      {"migration-state.json", false, Root::skip, ""},
      {"models", true, Root::data, "runtime/models"},
      {"runtime", true, Root::data, "runtime"},
      {"stems", true, Root::data, "media/stems"},
      {"stems", false, Root::data, "stems"},
      {"clips", true, Root::data, "media/clips"},
      {"recordings", true, Root::data, "recordings"},
      {"corrections", true, Root::data, "settings/corrections"},
      {"waveforms", true, Root::cache, "waveforms"},
      {"proxy-cache", true, Root::cache, "proxy"},
      {"a.zezera", false, Root::data, "projects/a.zezera"},
      {"a.zezera", true, Root::data, "a.zezera"},
      {"preferences.json.tmp", false, Root::data, "settings/preferences.json.tmp"},
      {"custom-dictionary.json.tmp", false, Root::data, "custom-dictionary.json.tmp"},
      {"projects.db", false, Root::config, "projects.db"},
      {"projects.db-wal", false, Root::config, "projects.db-wal"},
      {"other", false, Root::data, "other"},
  };
  for (const auto& c : data_cases) {
    const auto destination = classify_legacy_data_entry(c.name, c.folder);
    EXPECT_EQ(destination.root, c.root) << c.name;
    // A skipped entry has no destination, so its relative path is not compared.
    if (c.root != Root::skip) {
      EXPECT_EQ(destination.relative, fs::path(c.relative)) << c.name;
    }
  }
  // The local folder has its own table, and there too the kind decides: thumbnails is cache as a
  // folder, but an ordinary local entry as a file.
  EXPECT_EQ(classify_legacy_local_entry("thumbnails", true).root, Root::cache);
  EXPECT_EQ(classify_legacy_local_entry("thumbnails", false).root, Root::local);
  EXPECT_EQ(classify_legacy_local_entry(".cookies", false).root, Root::skip);
  // Repeated separators, "." components and a trailing slash do not count; case does.
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
}

// sqlite3_open creates a missing file, so the first script run on a path also makes the database.
// The function returns void because ASSERT_EQ needs that. The error text is allocated by SQLite
// and goes back through sqlite3_free, which accepts null.
void sql(const fs::path& database, const std::string& script) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Gives "path|app_data_path|video_path", or an empty string when no row has the id. In SQL,
// joining with NULL gives NULL, so each column goes through coalesce; this also keeps the text
// read below from being null.
std::string row_paths(const fs::path& database, const std::string& id) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT coalesce(path,'NULL') || '|' || coalesce(app_data_path,'NULL') || "
                     "'|' || coalesce(video_path,'NULL') FROM projects WHERE id = ?1",
                     -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  std::string out;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied into
    // the string first.
    out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(LegacyRows, RewriteAndCaseSensitiveStaleCount) {
  const auto folder = testing_support::temporary_home.fresh_folder("legacy-rows");
  const auto database = folder / "projects.db";
  // The root holds '_' and '%', the wildcards of SQL's LIKE, which also ignores ASCII case by
  // default. Row e has an X where the root has '_', and row d is the root in capitals: a plain
  // LIKE would match both.
  const std::string old_root = "/h/my_data%/fr.dravel.velmiran";
  sql(database,
      "CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, path TEXT NOT NULL, "
      "video_path TEXT, app_data_path TEXT);"
      "INSERT INTO projects VALUES ('a', '" +
          old_root +
          "/p.zezera', NULL, NULL);"
          "INSERT INTO projects VALUES ('b', '/x/b.zezera', '" +
          old_root +
          "/clips/v.mp4', '/x/d');"
          "INSERT INTO projects VALUES ('c', '/x/c.zezera', NULL, NULL);"
          "INSERT INTO projects VALUES ('d', '/H/MY_DATA%/FR.DRAVEL.VELMIRAN/d.zezera', NULL, "
          "NULL);"
          "INSERT INTO projects VALUES ('e', '/h/myXdata%/fr.dravel.velmiran/e.zezera', NULL, "
          "NULL);");
  const LegacyPathRewrite map{old_root, "/h/new"};
  auto rewritten = rewrite_project_rows(database, map);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().value;
  // Row a is rewritten through its path and row b through its video_path, while the rest of b
  // stays as it was.
  EXPECT_EQ(rewritten.value(), 2u);
  EXPECT_EQ(row_paths(database, "a"), "/h/new/projects/p.zezera|NULL|NULL");
  EXPECT_EQ(row_paths(database, "b"), "/x/b.zezera|/x/d|/h/new/media/clips/v.mp4");
  EXPECT_EQ(row_paths(database, "c"), "/x/c.zezera|NULL|NULL");
  // A case variant is another folder on Linux: neither rewritten nor stale, so the migration
  // does not fail at every start; '_' and '%' of the root are literal.
  auto stale = count_stale_project_rows(database, old_root);
  ASSERT_TRUE(stale.ok()) << stale.error().value;
  EXPECT_EQ(stale.value(), 0);
  // The stale count takes any path that begins with the root's text, even with no separator after
  // it, so it is wider than the rewrite rule, which leaves such a sibling alone.
  sql(database, "INSERT INTO projects VALUES ('f', '" + old_root + "x', NULL, NULL);");
  EXPECT_EQ(count_stale_project_rows(database, old_root).value(), 1);
  // A database that does not exist has no stale rows; it is not an error.
  EXPECT_EQ(count_stale_project_rows(folder / "missing.db", old_root).value(), 0);
}

TEST(ProxyIndexMigration, DropsLegacyEntriesAndWritesTheIndexBeforeDeleting) {
  const auto proxy = testing_support::temporary_home.fresh_folder("proxy-migration");
  // Builds one index entry in which only the source path varies, since that path decides whether
  // the entry is kept.
  const auto entry = [](const std::string& source) {
    return R"({"proxy_filename":"k/master.m3u8","source_path":")" + source +
           R"(","source_mtime":1,"source_size":2,"last_used":5,"size_bytes":3,)"
           R"("project_ids":["p"],"proxy_duration_sec":1.5,"mp4_filename":null})";
  };
  // Entries old1 and bad-key have sources below /old and are to be dropped. The other three come
  // close without matching: the root itself, a sibling /old2 and the root in capitals.
  const std::string index = R"({"version":1,"entries":{)"
                            R"("old1":)" +
                            entry("/old/stems/a.mp4") +
                            R"(,)"
                            R"("bad-key":)" +
                            entry("/old/b.mp4") +
                            R"(,)"
                            R"("same":)" +
                            entry("/old") +
                            R"(,)"
                            R"("sibling":)" +
                            entry("/old2/c.mp4") +
                            R"(,)"
                            R"("upper":)" +
                            entry("/OLD/c.mp4") +
                            R"(},)"
                            R"("size_limit_bytes":100})";
  // Starts by removing the whole folder, which also clears the blocking directory that the failure
  // case puts in it.
  const auto reset = [&] {
    fs::remove_all(proxy);
    write_file(proxy / "index.json", index);
    write_file(proxy / "old1/master.m3u8", "#EXTM3U");
    write_file(proxy / "bad-key/master.m3u8", "#EXTM3U");
  };

  // The index cannot be written: nothing is deleted, so it never names a missing folder.
  reset();
  // A directory under the temporary file's name makes the write of the new index fail.
  fs::create_directories(proxy / "index.json.migtmp");
  auto failed = migrate_proxy_index(proxy, "/old");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().value.get<std::string>().starts_with("écriture index: "));
  EXPECT_TRUE(fs::exists(proxy / "old1/master.m3u8"));
  EXPECT_EQ(file_text(proxy / "index.json"), index);

  reset();
  auto dropped = migrate_proxy_index(proxy, "/old");
  ASSERT_TRUE(dropped.ok()) << dropped.error().value;
  EXPECT_EQ(dropped.value(), 2u);
  EXPECT_FALSE(fs::exists(proxy / "old1"));
  // Dropping an entry does not always delete its folder: bad-key leaves the index, as old1 does,
  // but its files stay.
  EXPECT_TRUE(fs::exists(proxy / "bad-key/master.m3u8"));
  const auto written = shell::Json::parse(file_text(proxy / "index.json"));
  std::set<std::string> kept;
  for (const auto& [key, value] : written["entries"].items()) kept.insert(key);
  EXPECT_EQ(kept, (std::set<std::string>{"same", "sibling", "upper"}));
  // The index is written back compactly on one line, unlike the project documents, which are
  // indented.
  EXPECT_EQ(file_text(proxy / "index.json").find('\n'), std::string::npos);

  // Nothing under the legacy root: the file keeps its bytes.
  const auto bytes = file_text(proxy / "index.json");
  // The entry whose source is /old itself is still there, and it does not count as being below the
  // root.
  EXPECT_EQ(migrate_proxy_index(proxy, "/old").value(), 0u);
  EXPECT_EQ(file_text(proxy / "index.json"), bytes);
}

// The four folders of a home and their legacy siblings; on Linux data and local are one.
struct Layout {
  // Must be declared before roots: members are initialised in declaration order, and the roots are
  // built from home.
  fs::path home;
  MigrationRoots roots;
  explicit Layout(const std::string& name)
      : home(testing_support::temporary_home.fresh_folder(name)),
        roots(
            *legacy_migration_roots({home / "share/app.velmiran", home / "share/app.velmiran",
                                     home / "config/app.velmiran", home / "cache/app.velmiran"})) {}
  fs::path legacy(const std::string& relative) const {
    return home / "share/fr.dravel.velmiran" / relative;
  }
  // roots[0] is the data root, which also holds the state file.
  fs::path data(const std::string& relative) const { return roots[0].current / relative; }
  std::string state() const { return file_text(data("migration-state.json")); }
};

TEST(DataMigration, NothingToDoCreatesTheLayoutOnly) {
  Layout layout("migration-nothing");
  auto outcome = run_data_migration(layout.roots);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value(), MigrationOutcome::nothing_to_do);
  for (const char* folder : {"projects", "media/stems", "media/clips", "recordings",
                             "settings/corrections", "runtime", "backups"}) {
    EXPECT_TRUE(fs::is_directory(layout.data(folder))) << folder;
  }
  EXPECT_FALSE(fs::exists(layout.data("migration-state.json")));
  // With no legacy folder, an unfinished state is neither resumed nor completed: the file keeps
  // its exact text.
  write_file(layout.data("migration-state.json"), R"({"version":1,"status":"moving"})");
  EXPECT_EQ(run_data_migration(layout.roots).value(), MigrationOutcome::nothing_to_do);
  EXPECT_EQ(layout.state(), R"({"version":1,"status":"moving"})");
}

TEST(DataMigration, FirstRunMovesEverythingAndQuarantinesTheRecreatedNamesake) {
  Layout layout("migration-first");
  const auto old_root = layout.roots[0].legacy.string();
  write_file(layout.legacy("stems/p1/a.wav"), "legacy take");
  write_file(layout.legacy("stems/p1/same.wav"), "same");
  write_file(layout.legacy("film.zezera"),
             R"({"audio":{"path":")" + old_root + R"(/stems/p1/a.wav"}})");
  write_file(layout.legacy("preferences.json"), "{}");
  // This entry and the session lock are on the skip list: they are not moved, yet they do not keep
  // the legacy folder alive, which is gone at the end.
  write_file(layout.legacy("EBWebView/cache"), "x");
  write_file(layout.legacy("zezera-session.lock"), "");
  write_file(layout.home / "cache/fr.dravel.velmiran/thumb.jpg", "jpeg");
  write_file(layout.home / "config/fr.dravel.velmiran/window.json", "{}");
  write_file(layout.data("media/stems/p1/a.wav"), "recreated");
  write_file(layout.data("media/stems/p1/same.wav"), "same");
  // "DONE" in capitals does not count as done, so this runs as a first pass, in which the legacy
  // file takes the place and the recreated one goes to quarantine.
  write_file(layout.data("migration-state.json"), R"({"version":1,"status":"DONE"})");

  auto outcome = run_data_migration(layout.roots);
  ASSERT_TRUE(outcome.ok()) << outcome.error().value;
  EXPECT_EQ(outcome.value(), MigrationOutcome::migrated);
  EXPECT_EQ(layout.state(), R"({"version":1,"status":"done"})");
  EXPECT_EQ(file_text(layout.data("media/stems/p1/a.wav")), "legacy take");
  // The displaced file keeps its path relative to the current data root, below
  // migration-conflicts.
  EXPECT_EQ(file_text(layout.data("backups/migration-conflits/media/stems/p1/a.wav")), "recreated");
  EXPECT_EQ(file_text(layout.data("media/stems/p1/same.wav")), "same");
  EXPECT_EQ(file_text(layout.data("settings/preferences.json")), "{}");
  EXPECT_EQ(file_text(layout.home / "cache/app.velmiran/thumb.jpg"), "jpeg");
  EXPECT_EQ(file_text(layout.home / "config/app.velmiran/window.json"), "{}");
  // The document is both moved and rewritten, so the path stored in it names the place where a.wav
  // now is.
  EXPECT_EQ(file_text(layout.data("projects/film.zezera")),
            "{\n  \"audio\": {\n    \"path\": \"" + layout.data("media/stems/p1/a.wav").string() +
                "\"\n  }\n}");
  for (const char* legacy : {"share", "cache", "config"}) {
    EXPECT_FALSE(fs::exists(layout.home / legacy / "fr.dravel.velmiran")) << legacy;
  }
}

TEST(DataMigration, LinksInTheLegacyFoldersAreNeverFollowed) {
  Layout layout("migration-links");
  // Folders outside the legacy roots that links inside them lead to.
  const auto outside = layout.home / "elsewhere";
  write_file(outside / "proj1/a.wav", "precious take");
  write_file(outside / "b.txt", "precious notes");
  const auto outside_file = layout.home / "elsewhere.wav";
  write_file(outside_file, "precious stem");
  fs::create_directories(layout.legacy(""));
  // This link stands for a whole top-level folder, while the two under clips lie inside a real
  // one. The first is not carried over; the others move along with their folder.
  fs::create_symlink(outside, layout.legacy("stems"));
  write_file(layout.legacy("clips/p1/own.mp4"), "own clip");
  fs::create_symlink(outside, layout.legacy("clips/p1/linked"));
  fs::create_symlink(outside_file, layout.legacy("clips/p1/linked.wav"));

  auto outcome = run_data_migration(layout.roots);
  ASSERT_TRUE(outcome.ok()) << outcome.error().value;
  EXPECT_EQ(outcome.value(), MigrationOutcome::migrated);
  EXPECT_EQ(file_text(outside / "proj1/a.wav"), "precious take");
  EXPECT_EQ(file_text(outside / "b.txt"), "precious notes");
  EXPECT_EQ(file_text(outside_file), "precious stem");
  EXPECT_EQ(file_text(layout.data("media/clips/p1/own.mp4")), "own clip");
  // Had the stems link been followed, proj1 would have appeared here. Using symlink_status also
  // catches a link whose target is missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(layout.data("media/stems/proj1"))));
  // A folder renamed whole carries its links as links.
  EXPECT_EQ(fs::read_symlink(layout.data("media/clips/p1/linked")), outside);
  EXPECT_EQ(fs::read_symlink(layout.data("media/clips/p1/linked.wav")), outside_file);
  // The legacy folder is deleted with the stems link still in it, so the deletion must remove the
  // link and not what it leads to; the three content checks above prove that.
  EXPECT_FALSE(fs::exists(layout.legacy("")));
}

TEST(MergeMove, ACopyToAnotherVolumeLeavesLinksAndWhatTheyLeadTo) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || ::access(shm.c_str(), W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  const auto root = testing_support::temporary_home.fresh_folder("merge-exdev-links");
  write_file(root / "outside/a.wav", "precious");
  const auto source = shm / ("velmiran-merge-links-" + std::to_string(::getpid()));
  fs::remove_all(source);
  write_file(source / "clips/c.mp4", "clip");
  fs::create_symlink(root / "outside", source / "clips/linked");
  std::vector<Collision> collisions;
  // Copying treats links differently from renaming: the link is not recreated at the destination
  // and stays in the source, which therefore remains after a successful call.
  ASSERT_FALSE(merge_move(source, root / "moved", collisions));
  EXPECT_EQ(file_text(root / "moved/clips/c.mp4"), "clip");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "moved/clips/linked")));
  EXPECT_EQ(file_text(root / "outside/a.wav"), "precious");
  EXPECT_TRUE(fs::is_symlink(source / "clips/linked"));
  // The merge leaves the source folder in place because of the link, so the test removes it;
  // remove_all deletes a link without entering its target.
  fs::remove_all(source);
}

TEST(DataMigration, AFailedPassKeepsTheStateMovingAndLeftoversAreCounted) {
  Layout layout("migration-leftover");
  write_file(layout.legacy("projects.db"), "not a database");  // cannot be opened: fails the pass
  write_file(layout.home / "config/app.velmiran/projects.db", "");
  auto outcome = run_data_migration(layout.roots);
  ASSERT_FALSE(outcome.ok());
  // An error leaves "moving" on disk, so the pass cannot be mistaken for a finished one.
  EXPECT_EQ(layout.state(), R"({"version":1,"status":"moving"})");

  // A file the walk leaves behind (it collided and was not settled) is a leftover.
  Layout second("migration-leftover-2");
  write_file(second.legacy("a.txt"), "a");
  // Folders without files are not leftovers: this one adds nothing to the count of two below.
  fs::create_directories(second.legacy("empty/deeper"));
  ASSERT_TRUE(write_migration_state(second.roots[0].current, "moving").ok());
  fs::create_directories(second.legacy("locked"));
  write_file(second.legacy("locked/b.txt"), "b");
  // Without permissions the folder cannot be listed, so it counts as one entry, which with a.txt
  // makes two. A process running as root could list it and would count b.txt instead, giving the
  // same total.
  fs::permissions(second.legacy("locked"), fs::perms::none);
  auto checked = check_legacy_leftovers(second.roots);
  // Restored before the assertion, because a failed ASSERT leaves the test at once and the folder
  // would stay unreadable for any later cleanup.
  fs::permissions(second.legacy("locked"), fs::perms::owner_all);
  ASSERT_FALSE(checked.ok());
  // An unlistable folder counts as itself; a folder that can be listed, as its file.
  const auto text = checked.error().value.get<std::string>();
  // The check stops at the legacy root because the order in which a directory is listed is
  // unspecified, so the first leftover may be either one.
  EXPECT_TRUE(text.starts_with(
      "2 entrée(s) subsistent dans l'ancien dossier, suppression annulée (première : \"" +
      second.roots[0].legacy.string()))
      << text;
}

TEST(DataMigration, DoneWithALegacyFolderRetriesAndQuarantinesTheLegacyFile) {
  Layout layout("migration-resume");
  write_file(layout.data("migration-state.json"), R"({"version":1,"status":"done"})");
  write_file(layout.legacy("stems/p1/a.wav"), "legacy");
  write_file(layout.data("media/stems/p1/a.wav"), "current");
  auto outcome = run_data_migration(layout.roots);
  ASSERT_TRUE(outcome.ok()) << outcome.error().value;
  // With the state already done, the current data is taken as newer: the opposite of a first pass,
  // the current file stays and the legacy one goes to quarantine.
  EXPECT_EQ(outcome.value(), MigrationOutcome::retried_cleanup_only);
  EXPECT_EQ(file_text(layout.data("media/stems/p1/a.wav")), "current");
  // Here the path in quarantine is relative to the legacy root, so it has no "media" part.
  EXPECT_EQ(file_text(layout.data("backups/migration-conflits/stems/p1/a.wav")), "legacy");
  EXPECT_FALSE(fs::exists(layout.roots[0].legacy));
  EXPECT_EQ(layout.state(), R"({"version":1,"status":"done"})");
}

TEST(DataMigration, StateFileReading) {
  const auto folder = testing_support::temporary_home.fresh_folder("migration-state");
  // Extra keys and another key order are accepted. Not done are a different case, a missing
  // version, text after the object, a value that is not an object, and a repeated key, even when
  // both copies say "done".
  const struct {
    const char* text;
    bool done;
  } cases[] = {
      {R"({"version":1,"status":"done"})", true},
      {R"({"status":"done","version":1,"extra":[1]})", true},
      {R"({"version":1,"status":"DONE"})", false},
      {R"({"version":1,"status":"done","status":"done"})", false},
      {R"({"status":"done"})", false},
      {R"({"version":1,"status":"done"} x)", false},
      {R"(["done"])", false},
  };
  for (const auto& c : cases) {
    write_file(folder / "migration-state.json", c.text);
    EXPECT_EQ(migration_state_done(folder), c.done) << c.text;
  }
}

// The studio's own folders under the shared test home, emptied, with their migration roots.
struct StudioFolders {
  // Must come before roots, which are filled from the paths this app gives.
  shell::App app{testing_support::embedded_context(), {}};
  MigrationRoots roots;
  // Cleans at the start, so that a test does not depend on what an earlier one left. The legacy
  // folders are siblings of the app's own and are removed separately.
  StudioFolders() {
    testing_support::clear_app_folders(app);
    const auto& paths = app.paths();
    roots = *legacy_migration_roots({paths.data, paths.local_data, paths.config, paths.cache});
    for (const auto& root : roots) fs::remove_all(root.legacy);
  }
  fs::path data(const std::string& relative) const { return app.paths().data / relative; }
};

std::vector<std::string> archive_names(const fs::path& archive) {
  std::vector<std::string> names;
  auto reader = ZipReader::open(archive);
  // Uses EXPECT and an explicit return because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(reader.ok());
  if (!reader.ok()) return names;
  while (true) {
    auto entry = reader.value()->next();
    // An empty entry marks the end of the archive. A read error also ends the loop without
    // failing, so the caller gets the names read so far.
    if (!entry.ok() || !entry.value()) break;
    names.push_back(entry.value()->name);
  }
  return names;
}

// After the migration a take is one of the studio's: archived with its project, copied with
// it, deleted with it.
void expect_studio_take(const StudioFolders& studio, const std::string& document) {
  const auto take = studio.data("recordings/p1/take-1.wav");
  EXPECT_EQ(file_text(take), "RIFFtake");
  // The takes belong directly under recordings, not under media as stems and clips do.
  EXPECT_FALSE(fs::exists(studio.data("media/recordings")));
  const auto stored = shell::Json::parse(file_text(studio.data("projects/" + document)));
  EXPECT_EQ(stored["takes"][0]["filePath"], take.string())
      << "the stored path and the folder agree";
  auto recordings = project_recordings_dir(studio.app, "p1");
  ASSERT_TRUE(recordings.ok());
  EXPECT_EQ(recordings.value(), take.parent_path());

  const auto archive = studio.data("out.zezerapkg");
  const ArchiveExportRequest request{studio.data("projects/" + document), std::nullopt, archive,
                                     project_stems_dir(studio.app, "p1").value(),
                                     recordings.value()};
  ASSERT_TRUE(write_project_archive_file(request, [](auto&) {}).ok());
  const auto names = archive_names(archive);
  EXPECT_NE(std::find(names.begin(), names.end(), "recordings/take-1.wav"), names.end());

  // The copy needs the p1 take on disk, so it comes before the deletion, which is the last step.
  ASSERT_TRUE(duplicate_project_assets(studio.app, "p1", "p2").ok());
  EXPECT_EQ(file_text(studio.data("recordings/p2/take-1.wav")), "RIFFtake");

  ASSERT_TRUE(delete_recordings_dir(studio.app, "p1").ok());
  EXPECT_FALSE(fs::exists(take));
}

// The path is put into the JSON without escaping, so it must not contain quotes or backslashes.
std::string document_with_take(const fs::path& take) {
  return R"({"metadata":{"id":"p1"},"takes":[{"filePath":")" + take.string() + R"("}]})";
}

TEST(DataMigration, TakesOfAnEarlierVersionAreTheStudiosTakes) {
  StudioFolders studio;
  const auto legacy = studio.roots[0].legacy;
  write_file(legacy / "recordings/p1/take-1.wav", "RIFFtake");
  write_file(legacy / "film.zezera", document_with_take(legacy / "recordings/p1/take-1.wav"));
  auto outcome = run_data_migration(studio.roots);
  ASSERT_TRUE(outcome.ok()) << outcome.error().value;
  EXPECT_EQ(outcome.value(), MigrationOutcome::migrated);
  expect_studio_take(studio, "film.zezera");
}

// What an earlier migration left: takes in "media/recordings" and paths into it.
TEST(DataMigration, TakesAnEarlierMigrationPutInMediaComeBack) {
  StudioFolders studio;
  write_file(studio.data("media/recordings/p1/take-1.wav"), "RIFFtake");
  write_file(studio.data("projects/film.zezera"),
             document_with_take(studio.data("media/recordings/p1/take-1.wav")));
  // The state is done and the constructor has removed the legacy folders, so nothing but the
  // misplaced takes is left to deal with.
  write_file(studio.data("migration-state.json"), R"({"version":1,"status":"done"})");
  auto outcome = run_data_migration(studio.roots);
  ASSERT_TRUE(outcome.ok()) << outcome.error().value;
  // The outcome does not mention the repair: the takes are moved and the document's paths
  // corrected even though the run reports nothing to do.
  EXPECT_EQ(outcome.value(), MigrationOutcome::nothing_to_do);
  expect_studio_take(studio, "film.zezera");
}

}  // namespace

/*
 * Drives the fs plug-in through a harness, as calls with JSON arguments, and checks both the
 * answers and what is left on disk. The harness gives either the value of a call that succeeds or
 * the refusal text of one that fails. Each test starts with a fresh work folder and cleared app
 * folders, and a derived fixture narrows the paths the plug-in may reach. Line readers are shared
 * state beyond a single call: they are known by number, and can be closed through the resources
 * plug-in or by shell::close_line_readers.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/plugin_harness.hpp"
#include "shell/plugins/fs.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::PluginHarness;
using testing_support::temporary_home;

// Reads around the plug-in, so a check of what was written does not rest on the code being tested.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Prepares files directly, without the plug-in's path checks. Missing parent folders are created,
// and content already there is replaced.
void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class FsPlugin : public ::testing::Test {
 protected:
  // The program's name names the web view's data folders, as at start-up.
  static void SetUpTestSuite() { g_set_prgname("velmiran"); }

  // TEST_F constructs fixtures without arguments, so the scope needs a default; nullopt leaves the
  // choice of scope to make_fs_plugin. Derived fixtures pass their own.
  explicit FsPlugin(std::optional<Json> scope = std::nullopt)
      : fs_(shell::make_fs_plugin(std::move(scope))),
        work_(temporary_home.fresh_folder("fs-work")) {
    // The app folders lie outside work_, so files an earlier test put there would still be found
    // without this.
    testing_support::clear_app_folders(fs_.app());
  }

  // Gives a string and not a path because the arguments travel as JSON.
  std::string at(const std::string& name) const { return (work_ / name).string(); }

  PluginHarness fs_;
  fs::path work_;
};

TEST_F(FsPlugin, WritesReadsAndAppends) {
  // A write that succeeds answers null. Without append the file is created or replaced; with it,
  // as in the next call, the text goes at the end.
  EXPECT_EQ(fs_.value("write_text_file", {{"path", at("a.txt")}, {"contents", "Réplique\n"}}),
            nullptr);
  EXPECT_EQ(fs_.value("write_text_file",
                      {{"path", at("a.txt")}, {"contents", "suite"}, {"append", true}}),
            nullptr);
  EXPECT_EQ(fs_.value("read_text_file", {{"path", at("a.txt")}}), "Réplique\nsuite");

  EXPECT_EQ(fs_.value("write_file", {{"path", at("b.bin")}, {"data", {0, 1, 254, 255}}}), nullptr);
  // The explicit length is needed because the expected bytes begin with a NUL, where a plain
  // literal would end.
  EXPECT_EQ(content_of(work_ / "b.bin"), std::string("\x00\x01\xfe\xff", 4));
  // Bytes come back as base64 although they are sent as a list of numbers: 0, 1, 254 give "AAH+",
  // and the single 255 left over gives "/w==".
  EXPECT_EQ(fs_.value("read_file", {{"path", at("b.bin")}}), "AAH+/w==");
  EXPECT_EQ(fs_.value("write_file", {{"path", at("b.bin")}, {"data", {7}}, {"append", true}}),
            nullptr);
  EXPECT_EQ(content_of(work_ / "b.bin"), std::string("\x00\x01\xfe\xff\x07", 5));
}

TEST_F(FsPlugin, ReplacingAFileLeavesNoTemporaryAndKeepsItsPermissions) {
  put(work_ / "projet.zezera", "ancien");
  // What a save killed halfway left: it goes with the next save of the same file.
  put(work_ / ".projet.zezera.5eed0001.tmp", std::string(70000, 'p'));
  // A new file under the common umask of 022 would have mode 0644, so finding 0640 afterwards
  // shows that the mode was carried over to the replacement.
  fs::permissions(work_ / "projet.zezera", fs::perms(0640));
  EXPECT_EQ(fs_.value("write_text_file", {{"path", at("projet.zezera")}, {"contents", "nouveau"}}),
            nullptr);
  EXPECT_EQ(content_of(work_ / "projet.zezera"), "nouveau");
  EXPECT_EQ(fs::status(work_ / "projet.zezera").permissions(), fs::perms(0640));
  // One entry means that both temporaries are gone, that of this save and the one planted above.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1);
}

TEST_F(FsPlugin, WritingThroughALinkReplacesTheFileItLeadsTo) {
  put(work_ / "real.json", "{}");
  fs::create_symlink(work_ / "real.json", work_ / "link.json");
  EXPECT_EQ(fs_.value("write_text_file", {{"path", at("link.json")}, {"contents", "[1]"}}),
            nullptr);
  // Renaming a temporary onto the link's own path would have turned the link into a regular file,
  // so the target has to be resolved before the replacement is made.
  EXPECT_TRUE(fs::is_symlink(work_ / "link.json"));
  EXPECT_EQ(content_of(work_ / "real.json"), "[1]");
}

// A file without any write permission bit is not replaced, appended to or rewritten, whoever
// runs the program (root included) and however writable its folder is.
TEST_F(FsPlugin, AFileNoOneMayWriteIsKept) {
  // What decides is whether some write bit is set, not whether the caller holds it. In the last
  // row the owner has no write bit but the group has one, and the file is replaced. The bytes 110,
  // 101, 119 spell "new".
  const struct {
    const char* command;
    fs::perms mode;
    Json args;
    bool kept;
  } cases[] = {
      {"write_text_file",
       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
       {{"contents", "new"}},
       true},
      {"write_text_file", fs::perms::owner_read, {{"contents", "new"}}, true},
      {"write_text_file", fs::perms::owner_read, {{"contents", "new"}, {"append", true}}, true},
      {"write_file", fs::perms::owner_read, {{"data", {110, 101, 119}}}, true},
      {"write_text_file",
       fs::perms::owner_read | fs::perms::owner_write,
       {{"contents", "new"}},
       false},
      {"write_text_file",
       fs::perms::owner_read | fs::perms::group_write,
       {{"contents", "new"}},
       false},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case gets a file of its own, so a file kept read-only by one cannot disturb the next.
    const auto name = "kept-" + std::to_string(index++) + ".zezera";
    put(work_ / name, "old");
    fs::permissions(work_ / name, c.mode);
    auto args = c.args;
    args["path"] = at(name);
    SCOPED_TRACE(name + " " + c.command + " " + args.dump());
    if (c.kept) {
      EXPECT_EQ(fs_.refusal(c.command, args),
                "Le fichier est en lecture seule, il n'a pas été modifié : " + at(name));
      EXPECT_EQ(content_of(work_ / name), "old");
      EXPECT_EQ(fs::status(work_ / name).permissions(), c.mode);
    } else {
      EXPECT_EQ(fs_.value(c.command, args), nullptr);
      EXPECT_EQ(content_of(work_ / name), "new");
    }
  }
  std::vector<std::string> left;
  // Looks for temporaries after all the cases, since a refusal must also clean up whatever it had
  // begun.
  for (const auto& entry : fs::directory_iterator(work_)) {
    if (entry.path().filename().string().ends_with(".tmp")) left.push_back(entry.path());
  }
  EXPECT_TRUE(left.empty()) << "no temporary stays beside a kept file";
}

TEST_F(FsPlugin, FailuresNameThePathAndTheReason) {
  // A refusal names the action, the path as a full string and the reason. Setting create to false
  // makes a missing file an error where a plain write would create it, and mkdir without recursive
  // needs its parent to exist. The value 256 does not fit a byte, so decoding stops that call
  // before the path matters.
  const struct {
    const char* command;
    Json args;
    std::string refusal;
  } cases[] = {
      {"read_text_file",
       {{"path", at("absent.txt")}},
       "Impossible de lire " + at("absent.txt") + " : Fichier ou dossier introuvable"},
      {"write_text_file",
       {{"path", at("absent.txt")}, {"contents", "x"}, {"create", false}},
       "Impossible d'écrire " + at("absent.txt") + " : Fichier ou dossier introuvable"},
      {"write_file",
       {{"path", at("no/such/dir/f")}, {"data", Json::array()}},
       "Impossible d'écrire " + at("no/such/dir/f") + " : Fichier ou dossier introuvable"},
      {"mkdir",
       {{"path", at("x/y")}},
       "Impossible de créer le dossier " + at("x/y") + " : Fichier ou dossier introuvable"},
      {"remove",
       {{"path", at("absent.txt")}},
       "Impossible de supprimer " + at("absent.txt") + " : Fichier ou dossier introuvable"},
      {"read_dir",
       {{"path", at("absent")}},
       "Impossible de lister " + at("absent") + " : Fichier ou dossier introuvable"},
      {"exists", Json::object(), "invalid args for command `fs.exists`: missing field `path`"},
      {"write_file",
       {{"path", at("f")}, {"data", {256}}},
       "invalid args for command `fs.write_file`: invalid value: integer `256`, expected u8"},
      {"rename",
       {{"oldPath", at("absent")}, {"newPath", at("b")}},
       "Impossible de renommer " + at("absent") + " : Fichier ou dossier introuvable"},
  };
  for (const auto& c : cases) EXPECT_EQ(fs_.refusal(c.command, c.args), c.refusal) << c.command;
}

TEST_F(FsPlugin, ManagesFoldersAndEntries) {
  EXPECT_EQ(fs_.value("exists", {{"path", at("d")}}), false);
  EXPECT_EQ(fs_.value("mkdir", {{"path", at("d/e/f")}, {"recursive", true}}), nullptr);
  EXPECT_EQ(fs_.value("mkdir", {{"path", at("d/g")}}), nullptr);
  // Without recursive, a folder that already exists is an error and not a silent success.
  EXPECT_EQ(fs_.refusal("mkdir", {{"path", at("d/g")}}),
            "Impossible de créer le dossier " + at("d/g") + " : Le fichier existe déjà");
  put(work_ / "d" / "b.txt", "12345");
  fs::create_symlink(work_ / "d" / "e", work_ / "d" / "a-link");

  // Entries come sorted by name, not in the order they were made above. A link is described as
  // itself: a-link leads to a folder but is listed with isDirectory false.
  EXPECT_EQ(fs_.value("read_dir", {{"path", at("d")}}), Json::parse(R"([
              {"name": "a-link", "isDirectory": false, "isFile": false, "isSymlink": true},
              {"name": "b.txt", "isDirectory": false, "isFile": true, "isSymlink": false},
              {"name": "e", "isDirectory": true, "isFile": false, "isSymlink": false},
              {"name": "g", "isDirectory": true, "isFile": false, "isSymlink": false}
            ])"));

  EXPECT_EQ(fs_.value("rename", {{"oldPath", at("d/b.txt")}, {"newPath", at("d/c.txt")}}), nullptr);
  EXPECT_EQ(content_of(work_ / "d" / "c.txt"), "12345");
  EXPECT_FALSE(fs::exists(work_ / "d" / "b.txt"));

  // Without recursive a folder that still has entries is refused, and what it holds stays for the
  // steps below.
  EXPECT_TRUE(fs_.refusal("remove", {{"path", at("d")}}).ends_with(" : Le dossier n'est pas vide"));
  EXPECT_EQ(fs_.value("remove", {{"path", at("d/a-link")}}), nullptr);
  EXPECT_TRUE(fs::exists(work_ / "d" / "e")) << "removing a link keeps what it leads to";
  EXPECT_EQ(fs_.value("remove", {{"path", at("d")}, {"recursive", true}}), nullptr);
  EXPECT_FALSE(fs::exists(work_ / "d"));
}

TEST_F(FsPlugin, StatDescribesTheFileAndTheLink) {
  put(work_ / "f.txt", "123");
  fs::create_symlink(work_ / "f.txt", work_ / "l");
  struct stat info {};
  ASSERT_EQ(::stat((work_ / "f.txt").c_str(), &info), 0);
  // Milliseconds with the rest cut off: 5 seconds and 1,999,999 nanoseconds give 5001.
  const auto mtime = info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1'000'000;

  const auto file = fs_.value("stat", {{"path", at("f.txt")}});
  EXPECT_EQ(file["isFile"], true);
  EXPECT_EQ(file["isDirectory"], false);
  EXPECT_EQ(file["isSymlink"], false);
  EXPECT_EQ(file["size"], 3);
  EXPECT_EQ(file["mtime"], mtime);
  EXPECT_TRUE(file["atime"].is_number_integer());
  // Not every file system records when a file was created, so null is accepted.
  EXPECT_TRUE(file["birthtime"].is_null() || file["birthtime"].is_number_integer());

  const auto link = fs_.value("stat", {{"path", at("l")}});
  EXPECT_EQ(link["isSymlink"], true);
  // Unlike read_dir, stat mixes both views: isSymlink speaks of the path itself, while the kind
  // and size are those of the file it leads to. The 3 bytes are f.txt's.
  EXPECT_EQ(link["isFile"], true);
  EXPECT_EQ(link["size"], 3);

  EXPECT_EQ(fs_.value("stat", {{"path", work_.string()}})["isDirectory"], true);
}

TEST_F(FsPlugin, TextIsReadAsAPageDecoderWould) {
  // The three leading bytes are the UTF-8 byte order mark, which must not reach the page as part
  // of the text.
  put(work_ / "bom.json", "\xEF\xBB\xBF{\"a\":1}");
  // The byte e9 followed by a space is not valid UTF-8 and becomes U+FFFD, three bytes long, so 9
  // bytes turn into 11. The NUL is kept, which is why both strings carry their length.
  put(work_ / "latin1.txt", std::string("caf\xe9 \x00 ok", 9));
  EXPECT_EQ(fs_.value("read_text_file", {{"path", at("bom.json")}}), "{\"a\":1}");
  EXPECT_EQ(fs_.value("read_text_file", {{"path", at("latin1.txt")}}),
            std::string("caf\xEF\xBF\xBD \x00 ok", 11));
}

TEST_F(FsPlugin, ReadsLinesOneByOneUntilTheEnd) {
  put(work_ / "lines.txt", std::string("un\r\ndeux\n\ntrois", 15));
  const auto rid = fs_.value("read_text_file_lines", {{"path", at("lines.txt")}});
  ASSERT_TRUE(rid.is_number_unsigned());
  // CRLF and LF both end a line and are removed. An empty line is an empty string, while null
  // marks the end; the last line counts even without a line break.
  for (const Json& expected : {Json("un"), Json("deux"), Json(""), Json("trois"), Json()}) {
    EXPECT_EQ(fs_.value("read_text_file_lines_next", {{"rid", rid}}), expected);
  }
  // Answering null also released the reader, so its number is no longer known.
  EXPECT_EQ(fs_.refusal("read_text_file_lines_next", {{"rid", rid}}),
            "unknown resource id " + rid.dump());
}

TEST_F(FsPlugin, PlaceholdersNameTheAppFolders) {
  const auto& paths = fs_.app().paths();
  EXPECT_EQ(fs_.value("mkdir", {{"path", "$APPDATA/projects"}, {"recursive", true}}), nullptr);
  EXPECT_EQ(
      fs_.value("write_text_file", {{"path", "$APPDATA/projects/a.zezera"}, {"contents", "{}"}}),
      nullptr);
  EXPECT_EQ(content_of(paths.data / "projects" / "a.zezera"), "{}");
  // Writing a file does not create its folder, so the cache folder has to exist first.
  fs::create_directories(paths.cache);
  EXPECT_EQ(fs_.value("write_text_file", {{"path", "$APPCACHE/c"}, {"contents", "c"}}), nullptr);
  EXPECT_EQ(content_of(paths.cache / "c"), "c");
  EXPECT_EQ(fs_.value("exists", {{"path", "$HOME/fs-work"}}), true);
  // A placeholder must fill the whole path component: $APPDATAX is not read as $APPDATA followed
  // by an X.
  EXPECT_EQ(fs_.refusal("exists", {{"path", "$APPDATAX/y"}}), "forbidden path: $APPDATAX/y");
}

// The web view's own data: $XDG_DATA_HOME and $XDG_CACHE_HOME joined with the program's name.
TEST_F(FsPlugin, TheWebViewDataIsOutOfReachByEveryRoute) {
  const fs::path web_data = fs::path(g_get_user_data_dir()) / "velmiran";
  const fs::path web_cache = fs::path(g_get_user_cache_dir()) / "velmiran";
  put(web_data / "cookies.db", "secret");
  fs::create_symlink(web_data, work_ / "shortcut");
  // The dot segments are resolved before the check, so that refusal names the resolved path. The
  // route through the link is refused because of where it leads, yet named as it was asked. A
  // relative path is refused outright.
  const struct {
    std::string path;
    std::string refused_as;
  } cases[] = {
      {(web_data / "cookies.db").string(), (web_data / "cookies.db").string()},
      {web_data.string(), web_data.string()},
      {(web_cache / "x").string(), (web_cache / "x").string()},
      {"$APPDATA/../velmiran/cookies.db", (web_data / "cookies.db").string()},
      {at("shortcut/cookies.db"), at("shortcut/cookies.db")},
      {"relative/path", "relative/path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_.refusal("read_text_file", {{"path", c.path}}), "forbidden path: " + c.refused_as)
        << c.path;
  }
  EXPECT_EQ(fs_.refusal("remove", {{"path", web_data.string()}, {"recursive", true}}),
            "forbidden path: " + web_data.string());
  // The refused recursive remove must not have deleted anything before it stopped.
  EXPECT_TRUE(fs::exists(web_data / "cookies.db"));
}

// Allows the app's data folder and denies one folder inside it, so the tests can see that a denial
// wins over a wider permission.
class NarrowFsScope : public FsPlugin {
 protected:
  NarrowFsScope()
      : FsPlugin(Json::parse(R"({"allow": ["$APPDATA/**"], "deny": ["$APPDATA/private/**"]})")) {}
};

TEST_F(NarrowFsScope, OnlyTheAllowedFoldersAreReachable) {
  const auto data = fs_.app().paths().data;
  put(data / "ok.txt", "ok");
  put(data / "private" / "k", "k");
  put(work_ / "outside.txt", "no");
  fs::create_symlink(work_ / "outside.txt", data / "escape.txt");
  fs::create_symlink(work_ / "outside.txt", data / "private-link");

  EXPECT_EQ(fs_.value("read_text_file", {{"path", "$APPDATA/ok.txt"}}), "ok");
  // The four are ok.txt, private, escape.txt and private-link: listing shows entries that could
  // not themselves be read.
  EXPECT_EQ(fs_.value("read_dir", {{"path", "$APPDATA"}}).size(), 4u);
  for (const auto& path : {at("outside.txt"), (data / "escape.txt").string(),
                           (data / "private" / "k").string(), (data / "private").string()}) {
    EXPECT_TRUE(fs_.refusal("read_text_file", {{"path", path}}).starts_with("forbidden path: "))
        << path;
  }
  // Both ends of a rename are checked, since an allowed source alone would let a file be moved out
  // of the scope.
  EXPECT_EQ(fs_.refusal("rename", {{"oldPath", "$APPDATA/ok.txt"}, {"newPath", at("stolen.txt")}}),
            "forbidden path: " + at("stolen.txt"));
  EXPECT_TRUE(fs::exists(data / "ok.txt"));
  // The link itself lies in the allowed folder: removing it does not touch its target.
  EXPECT_EQ(fs_.value("remove", {{"path", "$APPDATA/private-link"}}), nullptr);
  EXPECT_TRUE(fs::exists(work_ / "outside.txt"));
}

}  // namespace

namespace {

// The iterator holds a descriptor of its own while it counts. That adds the same amount to each
// result, so it cancels out when two counts are compared.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The system ends a path at its first NUL: such a path would name another file than the one asked.
TEST_F(FsPlugin, RefusesPathsHoldingANul) {
  // The NUL is appended by count, because a literal given as a C string would end there. The
  // system would see only the part before it, which is why the test then checks that no file "a"
  // appeared.
  const auto path = at("a") + std::string(1, '\0') + "/etc/passwd";
  EXPECT_EQ(fs_.refusal("write_text_file", {{"path", path}, {"contents", "x"}}),
            "forbidden path: it holds a NUL");
  EXPECT_EQ(fs_.refusal("read_text_file", {{"path", path}}), "forbidden path: it holds a NUL");
  EXPECT_FALSE(fs::exists(work_ / "a"));
}

// A FIFO would block the reader and a device feed it forever: only regular files are read.
TEST_F(FsPlugin, ReadsOnlyRegularFiles) {
  const auto fifo = work_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(work_ / "dossier");
  // The device and the FIFO share one reason, while a folder has its own. Each path is tried with
  // the three reading commands, since none of them may block or read without end.
  const std::pair<std::string, std::string> cases[] = {
      {fifo.string(), "Ce n'est pas un fichier ordinaire (tube, périphérique ou socket)"},
      {"/dev/zero", "Ce n'est pas un fichier ordinaire (tube, périphérique ou socket)"},
      {at("dossier"), "C'est un dossier, pas un fichier"},
  };
  for (const auto& [path, why] : cases) {
    for (const auto* command : {"read_file", "read_text_file", "read_text_file_lines"}) {
      EXPECT_EQ(fs_.refusal(command, {{"path", path}}), "Impossible de lire " + path + " : " + why)
          << command;
    }
  }
  // Past 1 GiB a file is refused before a byte of it is read; lines still stream.
  const auto huge = work_ / "huge.bin";
  { std::ofstream(huge, std::ios::binary) << "x"; }
  // Makes the file one byte larger than the limit, 1,073,741,825 bytes, without writing that much:
  // on common Linux file systems the added part takes no space.
  fs::resize_file(huge, (std::uint64_t{1} << 30) + 1);
  for (const auto* command : {"read_file", "read_text_file"}) {
    EXPECT_EQ(fs_.refusal(command, {{"path", huge.string()}}),
              "Impossible de lire " + huge.string() + " : Fichier trop volumineux")
        << command;
  }
}

// Readers left open by the page are closed by it, or give way to newer ones: thousands of
// abandoned readers hold no more than a few descriptors.
TEST_F(FsPlugin, AbandonedLineReadersDoNotPileUpDescriptors) {
  put(work_ / "lines.txt", "un\ndeux\n");
  // One reader first: the descriptors the pool and the streams take once are not counted.
  fs_.value("read_text_file_lines", {{"path", at("lines.txt")}});
  // Closes the reader just opened, so the count taken next includes what stays open anyway but no
  // reader.
  shell::close_line_readers();
  const auto before = open_descriptors();
  for (int i = 0; i < 3000; ++i) {
    const auto rid = fs_.value("read_text_file_lines", {{"path", at("lines.txt")}});
    // The newest reader must still deliver its first line, so when room is needed it is older ones
    // that have to go.
    ASSERT_EQ(fs_.value("read_text_file_lines_next", {{"rid", rid}}), "un");
  }
  EXPECT_LE(shell::open_line_readers(), 32u);
  // Allows for the 32 readers that may be open, with a small margin for descriptors opened
  // elsewhere in the process.
  EXPECT_LT(open_descriptors(), before + 40);

  // A second plug-in can close a reader that fs opened, so the numbers are shared between them and
  // not private to fs_.
  PluginHarness resources(shell::make_resources_plugin());
  const auto rid = fs_.value("read_text_file_lines", {{"path", at("lines.txt")}});
  EXPECT_EQ(resources.value("close", {{"rid", rid}}), nullptr);
  EXPECT_EQ(fs_.refusal("read_text_file_lines_next", {{"rid", rid}}),
            "unknown resource id " + rid.dump());
  // Closing is not repeatable: once released, the number is as unknown here as it is to the fs
  // plug-in.
  EXPECT_EQ(resources.refusal("close", {{"rid", rid}}), "unknown resource id " + rid.dump());

  shell::close_line_readers();
  EXPECT_EQ(shell::open_line_readers(), 0u);
  // With no reader left, only the small margin remains, which shows that closing also gave the
  // descriptors back to the system.
  EXPECT_LT(open_descriptors(), before + 8);
}

}  // namespace

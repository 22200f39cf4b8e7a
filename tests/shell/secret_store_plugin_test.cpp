/*
 * Runs the secret store plug-in inside an App and checks its commands, its snapshot file and its
 * salt file. The fixture gives each test a temporary folder, and Store turns the asynchronous
 * replies into blocking calls, so the tests read as straight lines of commands. A snapshot has to
 * be opened with `initialize` before its records can be reached, and records get into the file
 * through `save`. That is why several tests close one Store, or start a second, over the same
 * paths. Refusals are compared by their full error text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins/secret_store.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;

using Bytes = std::vector<unsigned char>;

// What the Reply's sink was given, with the JSON parsed. When `ok` is false, `value` holds the
// error, in these tests a JSON string.
struct Answer {
  bool ok;
  Json value;
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, the same
// as an empty file.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters when a shorter file replaces a longer one, whose tail would otherwise stay.
// The stream is a temporary, so it is flushed and closed before the next statement reads the file.
void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Values travel as arrays of byte numbers: "Zoé" becomes [90, 111, 195, 169]. Reading each
// character as unsigned keeps é at 195 and 169; as signed char the first would be -61, outside the
// u8 range the commands accept.
Json byte_array(std::string_view text) {
  Json bytes = Json::array();
  for (const unsigned char byte : text) bytes.push_back(byte);
  return bytes;
}

bool contains(const Bytes& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// The plug-in as the application runs it: set up by a real App, its commands answered from the
// runtime's blocking pool. A new Store over the same folder is a restart of the program.
class Store {
 public:
  // The whole start-up happens here, so a salt file that the plug-in refuses makes the constructor
  // throw shell::FatalError.
  explicit Store(const fs::path& salt_file) : plugin_(shell::make_secret_store_plugin(salt_file)) {
    plugin_->setup(app_);
  }

  // Sends one command and blocks until the Reply's sink fulfils the promise. A promise can be set
  // only once, which fits a Reply that passes on only its first answer.
  Answer call(std::string_view command, Json args) {
    std::promise<Answer> promise;
    auto answered = promise.get_future();
    shell::Invoke invoke{"plugin:secret-store|" + std::string(command), std::move(args), "main",
                         std::make_shared<shell::Reply>([&promise](bool ok, std::string json) {
                           promise.set_value({ok, Json::parse(json)});
                         })};
    // `handle` says whether the command is known, not whether it succeeded; a refusal also returns
    // true and comes through the reply.
    EXPECT_TRUE(plugin_->handle(command, invoke)) << command;
    // Gives up the reference held here. If the handler ends without answering, the Reply is then
    // destroyed with its last owner and rejects, so the caller gets that text instead of waiting
    // out the deadline.
    invoke.reply.reset();
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      return {false, "no answer"};
    }
    return answered.get();
  }

  // Calls a command that must succeed and answers its value.
  Json ok(std::string_view command, Json args) {
    const auto answer = call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }

  shell::Plugin& plugin() { return *plugin_; }

 private:
  // Declared before `plugin_`: the App exists before `setup` uses it, and it is destroyed after
  // the pointer to the plug-in is released.
  shell::App app_{shell::AppContext{}, shell::AppOptions{.windows = false}};
  std::shared_ptr<shell::Plugin> plugin_;
};

class SecretStoreTest : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's name over the X's, so the pattern has to be a mutable string. Only
  // the root is created: the `local` and `data` folders are left to the plug-in. As the two are
  // separate, listing the snapshot's folder never shows the salt file.
  SecretStoreTest() {
    auto pattern = (fs::temp_directory_path() / "velmiran-vault-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    salt_file_ = root_ / "local" / "vault.salt";
    snapshot_ = root_ / "data" / "vault.hold";
  }
  ~SecretStoreTest() override { fs::remove_all(root_); }

  // Adds the path by which a command names its snapshot. It overwrites a `snapshotPath` already in
  // `args`, so cases about a wrong or absent path build their arguments without it.
  Json at(Json args = Json::object()) {
    args["snapshotPath"] = snapshot_.string();
    return args;
  }

  Json record(std::string_view key) { return at({{"client", "velmiran"}, {"key", key}}); }

  // Opens the snapshot with `password` and makes sure the client "velmiran" exists.
  void open(Store& store, std::string_view password = "mot de passe") {
    EXPECT_EQ(store.ok("initialize", at({{"password", password}})), snapshot_.string());
    store.ok("create_client", at({{"client", "velmiran"}}));
  }

  // A saved snapshot holding the bearer token, made by a store that is then closed.
  Bytes saved_snapshot_with_token() {
    Store store(salt_file_);
    open(store);
    store.ok("save_store_record", at({{"client", "velmiran"},
                                      {"key", "bearer-token"},
                                      {"value", byte_array("jeton-secret-123")}}));
    store.ok("save", at());
    // Read while the store is still open, so `save` must have finished writing by the time it
    // answers. The store closes on return.
    return read_bytes(snapshot_);
  }

  // Finds the files the plug-in moved aside. regex_match has to match the whole name, so a suffix
  // of other than eight lowercase hex digits is not counted.
  std::vector<fs::path> corrupt_files() const {
    std::vector<fs::path> found;
    const std::regex name(R"(vault\.hold\.corrupt-[0-9a-f]{8})");
    for (const auto& entry : fs::directory_iterator(snapshot_.parent_path())) {
      if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
    }
    return found;
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(snapshot_.parent_path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets the result be compared with a plain
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path salt_file_;
  fs::path snapshot_;
};

TEST_F(SecretStoreTest, RecordsRoundTripInMemory) {
  Store store(salt_file_);
  open(store);
  // The ends of the byte range, and 127 and 128, where a signed char would change sign.
  const Json bytes = {0, 1, 127, 128, 255};
  // A record that does not exist is a successful null, not an error.
  EXPECT_TRUE(store.ok("get_store_record", record("bearer-token")).is_null());
  store.ok("save_store_record",
           at({{"client", "velmiran"}, {"key", "bearer-token"}, {"value", bytes}}));
  EXPECT_EQ(store.ok("get_store_record", record("bearer-token")), bytes);

  // An empty value is still a record: it reads back as [], which must stay distinct from the null
  // of an absent one.
  store.ok("save_store_record",
           at({{"client", "velmiran"}, {"key", "empty"}, {"value", Json::array()}}));
  EXPECT_EQ(store.ok("get_store_record", record("empty")), Json::array());

  // Removing answers the value it took out, so a second removal has nothing to give and answers
  // null.
  EXPECT_EQ(store.ok("remove_store_record", record("bearer-token")), bytes);
  EXPECT_TRUE(store.ok("get_store_record", record("bearer-token")).is_null());
  EXPECT_TRUE(store.ok("remove_store_record", record("bearer-token")).is_null());

  // Creating a client that exists keeps its records.
  store.ok("create_client", at({{"client", "velmiran"}}));
  EXPECT_EQ(store.ok("get_store_record", record("empty")), Json::array());
}

TEST_F(SecretStoreTest, SnapshotSurvivesARestart) {
  {
    Store store(salt_file_);
    open(store);
    store.ok("save_store_record",
             at({{"client", "velmiran"}, {"key", "user-name"}, {"value", byte_array("Zoé")}}));
    // The lifetime is one hour, so the record must still be alive after the restart.
    store.ok("save_store_record", at({{"client", "velmiran"},
                                      {"key", "device-id"},
                                      {"value", byte_array("d-1")},
                                      {"lifetimeMs", 3'600'000}}));
    store.ok("save", at());
    // Unsaved changes are not in the file.
    store.ok("save_store_record",
             at({{"client", "velmiran"}, {"key", "unsaved"}, {"value", byte_array("x")}}));
  }
  Store restarted(salt_file_);
  EXPECT_EQ(restarted.ok("initialize", at({{"password", "mot de passe"}})), snapshot_.string());
  // `load_client` fails for an unknown client, so its success shows that the client itself was
  // saved, and not only its records.
  restarted.ok("load_client", at({{"client", "velmiran"}}));
  EXPECT_EQ(restarted.ok("get_store_record", record("user-name")), byte_array("Zoé"));
  EXPECT_EQ(restarted.ok("get_store_record", record("device-id")), byte_array("d-1"));
  EXPECT_TRUE(restarted.ok("get_store_record", record("unsaved")).is_null());
  EXPECT_EQ(folder_names(), std::vector<std::string>{"vault.hold"});  // no temporary left
  struct stat status {};
  ASSERT_EQ(stat(snapshot_.c_str(), &status), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SecretStoreTest, ExpiredRecordsAreGone) {
  Store store(salt_file_);
  open(store);
  // A lifetime of zero has run out by the next call, so the test needs no sleep.
  store.ok("save_store_record",
           at({{"client", "velmiran"}, {"key", "short"}, {"value", {1}}, {"lifetimeMs", 0}}));
  EXPECT_TRUE(store.ok("get_store_record", record("short")).is_null());
  EXPECT_TRUE(store.ok("remove_store_record", record("short")).is_null());
}

// These two refusals differ from damage: the file may be perfectly good, so it must be neither
// rewritten nor moved aside. Each case checks the bytes, the folder's contents, and that no
// snapshot counts as open afterwards.
TEST_F(SecretStoreTest, AWrongPasswordOrANewerFormatLeavesTheFileUntouched) {
  const auto saved = saved_snapshot_with_token();
  auto newer = saved;
  // Byte 8 comes right after the eight letters of the magic, VLMVAULT, at 0 to 7.
  newer[8] = 2;  // format version
  const struct {
    const char* name;
    Bytes file;
    const char* password;
    std::string error;
  } cases[] = {
      {"wrong password", saved, "autre mot de passe", "mot de passe du coffre invalide"},
      {"newer format", newer, "mot de passe",
       "coffre écrit par une version plus récente de Velmiran : " + snapshot_.string()},
  };
  for (const auto& c : cases) {
    write_bytes(snapshot_, c.file);
    Store store(salt_file_);
    const auto refused = store.call("initialize", at({{"password", c.password}}));
    EXPECT_FALSE(refused.ok) << c.name;
    EXPECT_EQ(refused.value, c.error) << c.name;
    EXPECT_EQ(read_bytes(snapshot_), c.file) << c.name;
    EXPECT_EQ(folder_names(), std::vector<std::string>{"vault.hold"}) << c.name;
    EXPECT_EQ(store.call("get_store_record", record("bearer-token")).value,
              "coffre non ouvert : " + snapshot_.string())
        << c.name;
  }

  // The right password still opens it, and a refused attempt leaves an open snapshot usable.
  write_bytes(snapshot_, saved);
  Store store(salt_file_);
  store.ok("initialize", at({{"password", "mot de passe"}}));
  // The snapshot is already open here, and the record read next shows that the failed attempt did
  // not replace or close it.
  EXPECT_FALSE(store.call("initialize", at({{"password", "autre"}})).ok);
  EXPECT_EQ(store.ok("get_store_record", record("bearer-token")), byte_array("jeton-secret-123"));
}

TEST_F(SecretStoreTest, AFileThatCannotBeASnapshotIsMovedAsideForAnEmptyOne) {
  const auto saved = saved_snapshot_with_token();
  auto flipped = saved;
  // Flips one bit in the last byte. The password is right, so this has to be recognised as damage
  // and not reported as a wrong password, which would leave the file in place.
  flipped.back() ^= 1;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"foreign text", Bytes{'{', '"', 'a', '"', ':', '1', '}'}},
      {"empty file", Bytes{}},
      {"bad magic",
       [&] {
         auto b = saved;
         b[0] = 'X';
         return b;
       }()},
      {"cut in the header", Bytes(saved.begin(), saved.begin() + 20)},
      {"cut in the contents", Bytes(saved.begin(), saved.end() - 5)},
      {"damaged contents", flipped},
  };
  for (const auto& c : cases) {
    // Clears what earlier cases left, so that the count of one below belongs to this case alone.
    for (const auto& old : corrupt_files()) fs::remove(old);
    write_bytes(snapshot_, c.file);
    Store store(salt_file_);
    store.ok("initialize", at({{"password", "mot de passe"}}));
    // This error, rather than the one for a snapshot that is not open, shows that `initialize`
    // left an open snapshot with no clients in it.
    EXPECT_EQ(store.call("load_client", at({{"client", "velmiran"}})).value,
              "client du coffre introuvable : velmiran")
        << c.name;
    const auto aside = corrupt_files();
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(read_bytes(aside[0]), c.file) << c.name;

    // The empty snapshot in its place opens again.
    Store restarted(salt_file_);
    restarted.ok("initialize", at({{"password", "mot de passe"}}));
    // Still one: the second start accepted the replacement and moved nothing aside.
    EXPECT_EQ(corrupt_files().size(), 1u) << c.name;
  }

  // A second damaged file on a later start gets a suffix of its own.
  write_bytes(snapshot_, Bytes{'x'});
  Store store(salt_file_);
  store.ok("initialize", at({{"password", "mot de passe"}}));
  // One file is left from the last case of the loop and one comes from this start.
  EXPECT_EQ(corrupt_files().size(), 2u);
}

TEST_F(SecretStoreTest, SaltFileIsCreatedOnceAndReused) {
  Store first(salt_file_);
  // The salt exists as soon as the store is constructed, before `initialize` is called.
  const auto salt = read_bytes(salt_file_);
  EXPECT_EQ(salt.size(), 16u);
  struct stat before {};
  ASSERT_EQ(stat(salt_file_.c_str(), &before), 0);
  open(first);
  first.ok("save", at());

  Store second(salt_file_);
  struct stat after {};
  ASSERT_EQ(stat(salt_file_.c_str(), &after), 0);
  // The inode shows that the file was not replaced, which equal bytes alone would not.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_bytes(salt_file_), salt);
  second.ok("initialize", at({{"password", "mot de passe"}}));

  // The key depends on the salt: another salt makes the same password wrong.
  auto other = salt;
  // Changes one byte and keeps the size at 16, so start-up accepts the file and the failure shows
  // up only when the password is tried.
  other[0] ^= 0xff;
  write_bytes(salt_file_, other);
  Store third(salt_file_);
  EXPECT_EQ(third.call("initialize", at({{"password", "mot de passe"}})).value,
            "mot de passe du coffre invalide");

  // A salt file of another size cannot be ours: start-up fails rather than lose the key.
  write_bytes(salt_file_, Bytes(5, 1));
  EXPECT_THROW(Store{salt_file_}, shell::FatalError);
  EXPECT_EQ(read_bytes(salt_file_), Bytes(5, 1));
}

TEST_F(SecretStoreTest, SecretsNeverReachTheFileInClear) {
  Store store(salt_file_);
  open(store, "mot-de-passe-du-poste");
  store.ok("save_store_record", at({{"client", "velmiran"},
                                    {"key", "bearer-token"},
                                    {"value", byte_array("eyJhbGciOiJIUzI1NiJ9.jeton")}}));
  // A secret is stored under a vault and a record path instead of a key, so it is checked
  // separately from the record above.
  store.ok("save_secret", at({{"client", "velmiran"},
                              {"vault", "signatures"},
                              {"recordPath", "cle-privee"},
                              {"secret", byte_array("secret-du-coffre-fort")}}));
  store.ok("save", at());
  const auto file = read_bytes(snapshot_);
  // The client, vault and key names are searched for as well as the values, since names alone
  // would tell what is stored.
  for (const auto* clear : {"eyJhbGciOiJIUzI1NiJ9", "jeton", "bearer-token", "velmiran",
                            "secret-du-coffre-fort", "signatures", "mot-de-passe-du-poste"}) {
    EXPECT_FALSE(contains(file, clear)) << clear;
  }
  EXPECT_TRUE(contains(file, "VLMVAULT"));  // the search does see what is there
}

TEST_F(SecretStoreTest, DestroyForgetsTheSnapshotWithoutSavingIt) {
  Store store(salt_file_);
  open(store);
  store.ok("save", at());
  store.ok("save_store_record",
           at({{"client", "velmiran"}, {"key", "bearer-token"}, {"value", {1, 2}}}));
  // The record was stored after the last `save`. Opening the file again and finding null shows
  // that `destroy` did not write it.
  EXPECT_TRUE(store.ok("destroy", at()).is_null());
  EXPECT_EQ(store.call("get_store_record", record("bearer-token")).value,
            "coffre non ouvert : " + snapshot_.string());
  store.ok("initialize", at({{"password", "mot de passe"}}));
  EXPECT_TRUE(store.ok("get_store_record", record("bearer-token")).is_null());
}

TEST_F(SecretStoreTest, RefusedCalls) {
  Store store(salt_file_);
  open(store);
  // Built without `at`, which would replace the relative path with the absolute one.
  const auto relative = Json{{"snapshotPath", "data/vault.hold"}, {"password", "p"}};
  // The cases follow a call inward: arguments that cannot be decoded, named with their command;
  // then a client or a snapshot that is not there; then a command that is known but not supported.
  // In the value {1, 256}, 256 is one more than a u8 holds.
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"initialize",
       {{"password", "p"}},
       "invalid args for command `secret-store.initialize`: missing field `snapshotPath`"},
      {"initialize", relative,
       "invalid args for command `secret-store.initialize`: le chemin du coffre doit être "
       "absolu : data/vault.hold"},
      {"save_store_record", at({{"client", "velmiran"}, {"key", "k"}, {"value", {1, 256}}}),
       "invalid args for command `secret-store.save_store_record`: invalid value: integer "
       "`256`, expected u8"},
      {"save_store_record", at({{"client", "velmiran"}, {"key", "k"}, {"value", "texte"}}),
       "invalid args for command `secret-store.save_store_record`: invalid type: string "
       "\"texte\", expected a sequence"},
      {"save_store_record",
       at({{"client", "velmiran"}, {"key", "k"}, {"value", {1}}, {"lifetimeMs", -1}}),
       "invalid args for command `secret-store.save_store_record`: invalid value: integer `-1`, "
       "expected u32"},
      {"save_store_record", at({{"client", "autre"}, {"key", "k"}, {"value", {1}}}),
       "client du coffre introuvable : autre"},
      {"save", Json{{"snapshotPath", "/nulle/part/vault.hold"}},
       "coffre non ouvert : /nulle/part/vault.hold"},
      {"execute_procedure", at({{"procedure", {{"type", "Sign"}}}}),
       "procédures du coffre non prises en charge"},
  };
  for (const auto& c : cases) {
    const auto answer = store.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.value, c.error) << c.command << " " << c.args.dump();
  }
  // Built by hand because Store::call expects `handle` to return true. No one answers this Reply,
  // so it rejects into the empty sink when it is destroyed.
  shell::Invoke unknown{"plugin:secret-store|unlock", Json::object(), "main",
                        std::make_shared<shell::Reply>([](bool, std::string) {})};
  EXPECT_FALSE(store.plugin().handle("unlock", unknown));
}

}  // namespace

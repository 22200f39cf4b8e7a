/*
 * Checks the core commands: where each one runs, what it answers, and the files and programs it
 * acts on. The fixture builds an app without windows for each test, and `call` sends a command
 * through the dispatcher and insists on an answer at once. Tests that need a state manage it
 * before their call, and tests about saved data also read or write the files themselves, so the
 * format on disk is checked apart from the commands. The microphone tests point PATH at a folder
 * of fake programs and put it back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/file_open.hpp"
#include "app/render_mode.hpp"
#include "app/vault_password.hpp"
#include "commands/table.hpp"
#include "media_server/server.hpp"
#include "support/app_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::Answer;
using testing_support::SentInvoke;
using testing_support::temporary_home;

// A file that cannot be opened reads as "", like an empty one; `started` relies on this until its
// marker exists.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The unnamed stream closes at the end of the statement, so the text is written out before the
  // caller goes on.
  std::ofstream(file, std::ios::binary) << text;
}

// Compares the whole table, so a missing command, an extra one or a changed thread fails. The
// second pass asks `find_command` for the same names, since the lookup could miss an entry that
// the table lists.
TEST(CoreCommandTable, EachCommandWhereItRuns) {
  using velmiran::Runs;
  const std::map<std::string_view, Runs> expected = {
      {"consume_pending_open_files", Runs::main_thread},
      {"consume_splash_payload", Runs::main_thread},
      {"discord_rpc_apply", Runs::main_thread},
      {"discord_rpc_shutdown", Runs::main_thread},
      {"dump_analytics_queue", Runs::main_thread},
      {"get_cloud_base_url", Runs::main_thread},
      {"get_linux_render_mode", Runs::main_thread},
      {"get_media_server_url", Runs::main_thread},
      {"get_vault_password", Runs::main_thread},
      {"list_system_fonts", Runs::task},
      {"open_microphone_settings", Runs::main_thread},
      {"quit_app", Runs::main_thread},
      {"set_linux_render_mode", Runs::main_thread},
      {"show_splashscreen_window", Runs::main_thread},
      {"splash_done", Runs::task},
      {"start_system_dictation", Runs::main_thread},
  };
  std::map<std::string_view, Runs> table;
  for (const auto& command : velmiran::core_commands().commands)
    table[command.name] = velmiran::contract_thread(command.runs);
  EXPECT_EQ(table, expected);
  for (const auto& [name, runs] : expected) {
    const auto* found = velmiran::find_command(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(velmiran::contract_thread(found->runs), runs) << name;
  }
}

// The first line of etc/machine-id comes first, then that of var/lib/dbus/machine-id, then a fixed
// name. With "\n0123\n" in etc the first line is empty, so "0123" further down is ignored and dbus
// gives "ffff".
TEST(MachineIdentifier, FirstNonEmptySourceThenTheLegacyIdentifier) {
  const std::optional<std::string> absent;
  const struct {
    const char* name;
    std::optional<std::string> etc;
    std::optional<std::string> dbus;
    std::string expected;
  } cases[] = {
      {"both", "0123456789abcdef0123456789abcdef\n", "ffffffffffffffffffffffffffffffff\n",
       "0123456789abcdef0123456789abcdef"},
      {"dbus only", absent, "ffffffffffffffffffffffffffffffff\n",
       "ffffffffffffffffffffffffffffffff"},
      {"empty first", "", "ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff"},
      {"blank first line", "\n0123\n", "ffff\n", "ffff"},
      {"none", absent, absent, "fr.dravel.velmiran"},
      {"both empty", "", "\n", "fr.dravel.velmiran"},
  };
  for (const auto& c : cases) {
    const auto root = temporary_home.fresh_folder("machine-root");
    if (c.etc) write_file(root / "etc/machine-id", *c.etc);
    if (c.dbus) write_file(root / "var/lib/dbus/machine-id", *c.dbus);
    EXPECT_EQ(velmiran::machine_identifier(root), c.expected) << c.name;
  }
}

class CoreCommandsTest : public ::testing::Test {
 protected:
  // Render mode tests expect "auto" at the start and list the whole config folder, so a file left
  // by an earlier test would break them.
  CoreCommandsTest() { testing_support::clear_app_folders(app_); }

  // Main-thread commands answer before the dispatcher returns.
  Answer call(const std::string& command, shell::Body body = Json::object()) {
    SentInvoke sent(app_, command, std::move(body));
    EXPECT_TRUE(sent.handled()) << command;
    // Asked before `wait`, after which a late answer would look like one given at once. Commands
    // that run as tasks do not fit this helper.
    EXPECT_TRUE(sent.answered()) << command << " did not answer at once";
    return sent.wait().value_or(Answer{false, "no answer"});
  }

  shell::App app_{testing_support::embedded_context(), {.windows = false, .browser_bridge = false}};
};

// The command reads nothing from the body: stray keys, null and raw bytes all get the URL made
// from the managed port and token.
TEST_F(CoreCommandsTest, MediaServerUrlIsTheSameOnEveryCallWhateverTheBody) {
  const auto token = velmiran::new_media_server_token();
  app_.manage(std::make_shared<velmiran::MediaServerState>(
      velmiran::MediaServerState{.port = 40123, .token = token}));
  const shell::Body bodies[] = {Json::object(), Json{{"server", 1}, {"extra", "x"}}, Json(),
                                shell::Bytes{1, 2, 3}};
  for (const auto& body : bodies) {
    const auto answer = call("get_media_server_url", body);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, "http://127.0.0.1:40123/" + token);
  }
  // The token must look like a random UUID: the third group opens with 4, the fourth with 8, 9, a
  // or b.
  const std::regex form(
      "http://127\\.0\\.0\\.1:[0-9]+/"
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(call("get_media_server_url").value.get<std::string>(), form));
}

// The fixture manages no state, so both commands must answer an error that names the field and the
// command.
TEST_F(CoreCommandsTest, StatesMustBeManaged) {
  const struct {
    const char* command;
    const char* key;
  } cases[] = {{"get_media_server_url", "server"}, {"consume_pending_open_files", "state"}};
  for (const auto& c : cases) {
    const auto answer = call(c.command);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, "state not managed for field `" + std::string(c.key) +
                                "` on command `" + c.command +
                                "`. You must call `.manage()` before using this command");
  }
}

TEST_F(CoreCommandsTest, VaultPasswordHoldsThisMachinesIdentifier) {
  const auto first = call("get_vault_password");
  ASSERT_TRUE(first.ok) << first.value;
  const auto password = first.value.get<std::string>();
  const auto id = velmiran::machine_identifier();
  const auto at = password.find(id);
  ASSERT_NE(at, std::string::npos) << password;
  // Searching again from one character past the first hit finds nothing, so the identifier appears
  // exactly once.
  EXPECT_EQ(password.find(id, at + 1), std::string::npos);
  EXPECT_GT(password.size(), id.size());
  EXPECT_EQ(password.find("{}"), std::string::npos);
  EXPECT_EQ(call("get_vault_password").value, first.value);
}

// Follows each mode through the command's answer, the enum read at the config folder and the text
// of the file. Choosing "auto" writes "auto\n" like the others; it does not delete the file.
TEST_F(CoreCommandsTest, RenderModeRoundTrip) {
  const auto saved = app_.paths().config / "render-mode";
  EXPECT_EQ(call("get_linux_render_mode").value, "auto");
  EXPECT_EQ(velmiran::saved_render_mode(app_.paths().config), shell::RenderMode::automatic);

  const struct {
    const char* mode;
    shell::RenderMode applied;
  } modes[] = {
      {"compatibility", shell::RenderMode::compatibility},
      {"no_acceleration", shell::RenderMode::no_acceleration},
      {"auto", shell::RenderMode::automatic},
  };
  for (const auto& m : modes) {
    const auto set = call("set_linux_render_mode", Json{{"mode", m.mode}});
    ASSERT_TRUE(set.ok) << m.mode << ": " << set.value;
    EXPECT_EQ(set.value, nullptr);
    EXPECT_EQ(call("get_linux_render_mode").value, m.mode);
    EXPECT_EQ(velmiran::saved_render_mode(app_.paths().config), m.applied) << m.mode;
    EXPECT_EQ(read_file(saved), std::string(m.mode) + "\n");
    const std::vector<fs::path> entries(fs::directory_iterator(app_.paths().config), {});
    EXPECT_EQ(entries, std::vector<fs::path>{saved}) << "a temporary file was left";
  }
}

// Saved text must match a mode exactly: other capitals or a leading space make it unknown, and
// reading then falls back to automatic without an error.
TEST_F(CoreCommandsTest, UnknownSavedRenderModeIsAuto) {
  for (const char* text : {"turbo\n", "", "Compatibility\n", " no_acceleration\n"}) {
    write_file(app_.paths().config / "render-mode", text);
    EXPECT_EQ(call("get_linux_render_mode").value, "auto") << text;
    EXPECT_EQ(velmiran::saved_render_mode(app_.paths().config), shell::RenderMode::automatic);
  }
}

// Starts from "compatibility" because a refusal that wrote something, or fell back to "auto",
// would show in the last check. A string that names no mode is quoted back as given, "auto " with
// its space; a wrong type, a missing key or a bytes body gets the argument error instead.
TEST_F(CoreCommandsTest, RenderModeRefusalsLeaveTheSavedMode) {
  ASSERT_TRUE(call("set_linux_render_mode", Json{{"mode", "compatibility"}}).ok);
  const std::string prefix = "invalid args `mode` for command `set_linux_render_mode`: ";
  const struct {
    shell::Body body;
    std::string error;
  } cases[] = {
      {Json{{"mode", "turbo"}}, "mode de rendu inconnu : turbo"},
      {Json{{"mode", ""}}, "mode de rendu inconnu : "},
      {Json{{"mode", "AUTO"}}, "mode de rendu inconnu : AUTO"},
      {Json{{"mode", "auto "}}, "mode de rendu inconnu : auto "},
      {Json{{"mode", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {Json{{"mode", nullptr}}, prefix + "invalid type: null, expected a string"},
      {Json{{"mode", true}}, prefix + "invalid type: boolean `true`, expected a string"},
      {Json::object(), prefix + "command set_linux_render_mode missing required key mode"},
      {shell::Bytes{'a'}, prefix + "command set_linux_render_mode expected a value for key mode "
                                   "but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    const auto answer = call("set_linux_render_mode", c.body);
    EXPECT_FALSE(answer.ok) << c.error;
    EXPECT_EQ(answer.value, c.error);
  }
  EXPECT_EQ(call("get_linux_render_mode").value, "compatibility");
}

TEST_F(CoreCommandsTest, RenderModeThatCannotBeSavedFails) {
  // A folder that is not empty stands under the file's name, so the mode cannot be saved there.
  fs::create_directories(app_.paths().config / "render-mode" / "occupied");
  const auto answer = call("set_linux_render_mode", Json{{"mode", "compatibility"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(
      answer.value.get<std::string>().starts_with("enregistrement du mode de rendu impossible : "))
      << answer.value;
}

// The temporary file cannot be written (a folder holds its name): nothing was saved, so the
// command must not answer success.
// A folder in the file's place cannot be replaced: the failure is reported and nothing is lost.
TEST_F(CoreCommandsTest, RenderModeThatCannotBeWrittenFails) {
  fs::create_directories(app_.paths().config / "render-mode" / "kept");
  const auto answer = call("set_linux_render_mode", Json{{"mode", "compatibility"}});
  EXPECT_FALSE(answer.ok) << "answered success";
  EXPECT_TRUE(fs::is_directory(app_.paths().config / "render-mode" / "kept"));
  EXPECT_EQ(call("get_linux_render_mode").value, "auto");
}

TEST_F(CoreCommandsTest, SystemDictationIsNotOffered) {
  const auto answer = call("start_system_dictation");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "La dictée du système n'est pas disponible sur Linux.");
}

// Taking empties the state: the second call gets an empty array, neither null nor the same files
// again.
TEST_F(CoreCommandsTest, PendingOpenFilesAreAnsweredOnce) {
  auto state = std::make_shared<velmiran::PendingOpenState>();
  state->append({"/films/a.zezera", "/films/b.zezerapkg"});
  app_.manage(state);
  const auto first = call("consume_pending_open_files");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, Json::array({"/films/a.zezera", "/films/b.zezerapkg"}));
  EXPECT_EQ(call("consume_pending_open_files").value, Json::array());
}

// Without a queue file the answer is an empty string. Otherwise the text comes back unparsed,
// final newline included.
TEST_F(CoreCommandsTest, AnalyticsQueueThroughTheDispatcher) {
  EXPECT_EQ(call("dump_analytics_queue").value, "");
  write_file(app_.paths().data / "analytics-queue.ndjson", "{\"e\":1}\n");
  const auto answer = call("dump_analytics_queue");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "{\"e\":1}\n");
}

// The sound settings programs are found on PATH; fake ones record how they were started.
class MicrophoneSettingsTest : public CoreCommandsTest {
 protected:
  // The members below are initialised before this body runs, so `old_path_` already holds the
  // former PATH. The value is replaced, not extended, which keeps sound programs installed on the
  // test machine out of reach.
  MicrophoneSettingsTest() { setenv("PATH", bin_.c_str(), 1); }
  // PATH belongs to the whole process, so later tests need the former value back; if there was
  // none, the variable is removed again.
  ~MicrophoneSettingsTest() override {
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  void install(const std::string& program, const std::string& script) {
    const auto file = bin_ / program;
    write_file(file, script);
    fs::permissions(file, fs::perms::owner_all);
  }
  void install_recorder(const std::string& program) {
    install(program, "#!/bin/sh\necho \"${0##*/} $*\" > \"" + marker_.string() + "\"\n");
  }

  // What the started program wrote, once it has run (or "" after a few seconds).
  std::string started() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto text = read_file(marker_);
      // The shell creates the marker empty before `echo` fills it, so empty text means the program
      // is not done yet.
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  // Copied into a string, since the pointer from `getenv` may not outlive the later `setenv`.
  std::optional<std::string> old_path_ =
      getenv("PATH") ? std::optional<std::string>(getenv("PATH")) : std::nullopt;
  fs::path bin_ = temporary_home.fresh_folder("bin");
  fs::path marker_ = temporary_home.fresh_folder("marker") / "started";
};

TEST_F(MicrophoneSettingsTest, NoneInstalled) {
  const auto answer = call("open_microphone_settings");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Aucun réglage du son n'est installé sur ce système.");
}

// The command has its own order of preference, whatever the order of installation: the third case
// installs xfce4-pulseaudio-plugin first and still expects systemsettings.
TEST_F(MicrophoneSettingsTest, OpensTheFirstInstalledProgram) {
  const struct {
    std::vector<std::string> installed;
    std::string started;
  } cases[] = {
      {{"gnome-control-center", "pavucontrol", "systemsettings"}, "gnome-control-center sound\n"},
      {{"pavucontrol", "systemsettings"}, "pavucontrol --tab=4\n"},
      {{"xfce4-pulseaudio-plugin", "systemsettings"}, "systemsettings kcm_pulseaudio\n"},
      {{"xfce4-pulseaudio-plugin"}, "xfce4-pulseaudio-plugin \n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    // The record of the case before would satisfy `started` at once.
    fs::remove(marker_);
    for (const auto& program : c.installed) install_recorder(program);
    const auto answer = call("open_microphone_settings");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(started(), c.started);
  }
}

TEST_F(MicrophoneSettingsTest, AProgramThatCannotStartIsReported) {
  // The file is found and executable, but its interpreter does not exist, so the failure appears
  // only when the system tries to run it.
  install("pavucontrol", "#!/nonexistent/interpreter\n");
  const auto answer = call("open_microphone_settings");
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(
      answer.value.get<std::string>().starts_with("Impossible d'ouvrir les réglages du son : "))
      << answer.value;
}

}  // namespace

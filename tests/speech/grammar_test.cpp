// The grammar runtime installed from the loopback download host, and the LanguageTool stand-in
// it carries started, checked, stopped and restarted for real.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/http_request.hpp"
#include "speech/grammar_runtime.hpp"
#include "speech/grammar_server.hpp"
#include "support/download_host.hpp"
#include "support/temporary_home.hpp"

namespace velmiran {
namespace {

using namespace std::chrono_literals;
using testing_support::DownloadHost;
using testing_support::temporary_home;

// Errors carry a JSON value. A string is returned without quotes so that it can be compared
// directly; anything else is dumped as JSON.
std::string text_of(const CommandError& error) {
  return error.value.is_string() ? error.value.get<std::string>() : error.value.dump();
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Collects the events sent during an install. Both writing and reading take the mutex, so the sink
// may be called from another thread.
struct EventLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, shell::Json>> events;
  // The sink captures this object by pointer, so the log must outlive every call that uses the
  // sink.
  EventSink sink() {
    return [this](std::string_view event, const shell::Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
    };
  }
  // Returns copies made under the lock, in the order the events arrived, so back() is the last one
  // sent.
  std::vector<shell::Json> of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<shell::Json> found;
    for (const auto& [event, payload] : events) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }
};

// Short start-up limits, so a server that never answers fails in a second.
const GrammarTiming quick{25, 500ms, 40ms, 10s};

TEST(GrammarServerSettings, ThreadsAreCappedAtEight) {
  EXPECT_EQ(grammar_server_properties(16), "maxCheckThreads=8\nmaxWorkQueueSize=1000\n");
  EXPECT_EQ(grammar_server_properties(2), "maxCheckThreads=2\nmaxWorkQueueSize=1000\n");
  // Zero is what hardware_concurrency() returns when the number of cores is unknown; it gives four
  // threads rather than none.
  EXPECT_EQ(grammar_server_properties(0), "maxCheckThreads=4\nmaxWorkQueueSize=1000\n");
}

TEST(GrammarRuntime, InstallsFromTheHostThenRemovesOtherVersions) {
  DownloadHost host("ok");
  const auto data = temporary_home.fresh_folder("grammar-install");
  const GrammarRuntimePlace place{data, host.origin()};
  const auto root = data / "runtime" / "grammar-lt";
  // Sets up an older version's folder and a loose file side by side. The install must remove the
  // first and leave the second.
  std::filesystem::create_directories(root / "lt6.5-old" / "linux-x64");
  std::ofstream(root / "notes.txt") << "kept";

  const auto before = grammar_runtime_status(place, false);
  EXPECT_FALSE(before.installed);
  EXPECT_GT(before.needed_bytes, 0U);

  EventLog events;
  const auto installed = grammar_ensure_runtime(place, events.sink());
  ASSERT_TRUE(installed.ok()) << text_of(installed.error());
  const auto variant = root / "lt6.6-jre17-fr1" / "linux-x64";
  EXPECT_EQ(grammar_java_path(data), variant / "jre" / "bin" / "java");
  EXPECT_EQ(grammar_lt_dir(data), variant / "lt");
  // The downloaded archive sits next to the variant folder while it is being installed and must
  // not remain afterwards.
  EXPECT_FALSE(std::filesystem::exists(variant.parent_path() / "grammar.download.tmp.zip"));
  EXPECT_FALSE(std::filesystem::exists(root / "lt6.5-old"));
  EXPECT_TRUE(std::filesystem::exists(root / "notes.txt"));
  for (const auto* event : {"grammar://runtime-download-progress", "grammar://verify-progress",
                            "grammar://install-progress"}) {
    const auto payloads = events.of(event);
    ASSERT_FALSE(payloads.empty()) << event;
    EXPECT_EQ(payloads.back()["file"], "linux-x64");
    // The last event of each phase must report 100, so a progress bar does not stay short of the
    // end.
    EXPECT_EQ(payloads.back()["percent"], 100) << event;
  }

  // Asks through an address where nothing is expected to answer. An installed runtime is
  // recognised from the folder alone, with no bytes needed, and the `true` passed in comes back as
  // `running`.
  const auto after = grammar_runtime_status(GrammarRuntimePlace{data, "http://127.0.0.1:9"}, true);
  EXPECT_EQ(encode(after).dump(),
            R"({"installed":true,"running":true,"neededVariant":"linux-x64","neededBytes":0})");
  // Installed: nothing is fetched, even from a host that cannot be reached.
  EXPECT_TRUE(grammar_ensure_runtime({data, "http://127.0.0.1:9"}, events.sink()).ok());
}

TEST(GrammarRuntime, RefusesWhatTheManifestDoesNotOffer) {
  struct Case {
    std::string mode;
    std::vector<std::string> options;
    std::string error;
  };
  const Case cases[] = {
      {"ok",
       {"--grammar-version", "lt7.0-jre21-fr1"},
       "grammar runtime version lt7.0-jre21-fr1 != expected lt6.6-jre17-fr1"},
      {"ok", {"--grammar-variant", "windows-x64"}, "grammar variant linux-x64 not in manifest"},
      {"bad-digest",
       {},
       "Le fichier téléchargé n'est pas celui attendu (empreinte SHA-256 différente)"},
  };
  for (const auto& one : cases) {
    DownloadHost host(one.mode, one.options);
    const auto data = temporary_home.fresh_folder("grammar-refused");
    const auto variant = data / "runtime" / "grammar-lt" / "lt6.6-jre17-fr1" / "linux-x64";
    std::filesystem::create_directories(variant / "jre" / "bin");
    // Puts an earlier java file in place to show that a refused install leaves it alone. Without
    // the `lt` folder beside it the runtime does not count as installed, so the install still goes
    // as far as the refusal.
    std::ofstream(variant / "jre" / "bin" / "java") << "earlier";
    EventLog events;
    const auto installed = grammar_ensure_runtime({data, host.origin()}, events.sink());
    ASSERT_FALSE(installed.ok());
    // Finding the expected text at position 0 makes this a prefix test, so the message may go on
    // with further detail.
    EXPECT_EQ(text_of(installed.error()).rfind(one.error, 0), 0U) << text_of(installed.error());
    EXPECT_EQ(read_text(variant / "jre" / "bin" / "java"), "earlier") << one.error;
    EXPECT_FALSE(std::filesystem::exists(variant.parent_path() / "grammar.download.tmp.zip"));
  }
  // A status request does not fail when the host cannot be reached: it reports not installed, with
  // zero bytes needed.
  const auto unreachable = grammar_runtime_status(
      {temporary_home.fresh_folder("grammar-none"), "http://127.0.0.1:9"}, false);
  EXPECT_FALSE(unreachable.installed);
  EXPECT_EQ(unreachable.needed_bytes, 0U);

  // The manifest is the only check of the Java then run: never read in clear text.
  DownloadHost host("ok");
  auto plain = host.origin();
  // Replaces the five letters of `https` with `http` and keeps the same host and port, so the
  // scheme is the only reason left to refuse.
  plain.replace(0, 5, "http");
  const auto refused = grammar_ensure_runtime({temporary_home.fresh_folder("grammar-plain"), plain},
                                              [](auto, const auto&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(text_of(refused.error()),
            "grammar manifest GET: the download host must be reached over https: " + plain +
                "/grammar/languagetool-runtime.json");
}

// One installed runtime for the server tests.
class GrammarServerTest : public ::testing::Test {
 protected:
  // The install is done once for the whole suite. The download host ends with this function, so
  // the tests work from the installed folder alone.
  static void SetUpTestSuite() {
    DownloadHost host("ok");
    data_ = new std::filesystem::path(temporary_home.fresh_folder("grammar-server"));
    EventLog events;
    ASSERT_TRUE(grammar_ensure_runtime({*data_, host.origin()}, [](auto, auto&) {}).ok());
  }
  static void TearDownTestSuite() { delete data_; }
  void SetUp() override {
    // The runtime folder is shared by the tests, so the mode and the record of checks left by the
    // previous one must go; otherwise counts and behaviour would carry over.
    std::filesystem::remove(lt_dir() / "stand-in-mode");
    std::filesystem::remove(lt_dir() / "checks.jsonl");
  }
  // Runs after a failed assertion too, so no server process outlives its test. Stopping when none
  // is running does nothing.
  void TearDown() override { grammar_stop(server_); }

  // Dereferences the optional path directly, which holds only once the suite's install has
  // succeeded.
  static std::filesystem::path lt_dir() { return *grammar_lt_dir(*data_); }
  // The tests call this before the check that starts the server, so the mode is in place from its
  // first moment.
  static void set_mode(const std::string& mode) {
    std::ofstream(lt_dir() / "stand-in-mode") << mode;
  }
  Result<std::string> check(const std::string& text, std::vector<std::string> disabled = {}) {
    return grammar_check(server_, *data_, text, disabled, quick);
  }
  std::vector<shell::Json> checks_received() {
    std::vector<shell::Json> lines;
    std::ifstream in(lt_dir() / "checks.jsonl");
    // One JSON document per line, in the order the server received the checks, warm-up included.
    for (std::string line; std::getline(in, line);) lines.push_back(shell::Json::parse(line));
    return lines;
  }

  static std::filesystem::path* data_;
  // Each test gets an empty slot, while the installed folder in data_ is shared by the suite.
  GrammarServer server_;
};
std::filesystem::path* GrammarServerTest::data_ = nullptr;

TEST_F(GrammarServerTest, FirstCheckStartsTheServerWithItsCommandLineAndWarmsItUp) {
  const auto answer = check("Il va a Paris avec les enfant.");
  ASSERT_TRUE(answer.ok()) << text_of(answer.error());
  const auto matches = shell::Json::parse(answer.value())["matches"];
  std::vector<std::string> rules;
  for (const auto& match : matches) rules.push_back(match["rule"]["id"]);
  EXPECT_EQ(rules, (std::vector<std::string>{"A_ACCENT_PREPOSITION", "ACCORD_NOMBRE"}));
  // Offsets count from 0: "Il va a Paris avec les " is 23 characters long, so the match starts at
  // "enfant".
  EXPECT_EQ(matches[1]["offset"], 23);
  EXPECT_EQ(matches[1]["replacements"][0]["value"], "enfants");

  // The port is picked when the server starts, so the expected command line is built from the one
  // recorded in the slot.
  const auto port = server_.current()->port;
  const auto start = shell::Json::parse(read_text(lt_dir() / "last-start.json"));
  const std::vector<std::string> argv{"-cp",
                                      "languagetool-server.jar",
                                      "org.languagetool.server.HTTPServer",
                                      "--port",
                                      std::to_string(port),
                                      "--allow-origin",
                                      "*",
                                      "--config",
                                      (lt_dir() / "lt-server.properties").string()};
  EXPECT_EQ(start["argv"].get<std::vector<std::string>>(), argv);
  EXPECT_EQ(start["config"], grammar_server_properties(std::thread::hardware_concurrency()));

  const auto received = checks_received();
  // One request from the test gives two at the server: the warm-up text first, then the check
  // itself.
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0]["text"], "Bonjour le monde.");
  EXPECT_EQ(received[1]["language"], "fr");
  // With no rules disabled, the field is absent from the request rather than sent as an empty
  // text.
  EXPECT_TRUE(received[1]["disabledRules"].is_null());
}

TEST_F(GrammarServerTest, DisabledRulesTravelJoinedAndSilenceTheirMatches) {
  const auto answer = check("les enfant", {"ACCORD_NOMBRE", "UPPERCASE_SENTENCE_START"});
  ASSERT_TRUE(answer.ok()) << text_of(answer.error());
  EXPECT_TRUE(shell::Json::parse(answer.value())["matches"].empty());
  // Reads the last request, because the first one is the warm-up.
  EXPECT_EQ(checks_received().back()["disabledRules"], "ACCORD_NOMBRE,UPPERCASE_SENTENCE_START");
}

TEST_F(GrammarServerTest, AServerKilledAfterItsStartIsStartedAgainOnTheNextCheck) {
  ASSERT_TRUE(check("Bonjour.").ok());
  const auto first = server_.current();
  ASSERT_TRUE(first);
  ::kill(first->process->pid(), SIGKILL);
  // Waits until the killed process has really ended; otherwise the next check might still find it
  // alive and not start another.
  first->process->wait();

  const auto answer = check("Il va a Paris.");
  ASSERT_TRUE(answer.ok()) << text_of(answer.error());
  const auto second = server_.current();
  ASSERT_TRUE(second);
  EXPECT_NE(second->process, first->process);
  EXPECT_NE(shell::Json::parse(answer.value())["matches"].size(), 0U);
}

TEST_F(GrammarServerTest, StartUpFailuresLeaveNoServer) {
  struct Case {
    std::string mode;
    std::string error;
  };
  // The first mode ends the process before it is ready; the second stays silent well past the
  // limits in `quick`. Both use the same slot, so the first failure must leave it empty for the
  // second.
  const Case cases[] = {{"exit-early", "grammar server exited early: exit code: 2"},
                        {"slow-ready 60000", "grammar server did not become ready"}};
  for (const auto& one : cases) {
    set_mode(one.mode);
    const auto answer = check("Bonjour.");
    ASSERT_FALSE(answer.ok()) << one.mode;
    EXPECT_EQ(text_of(answer.error()), one.error);
    EXPECT_FALSE(server_.running());
  }
}

TEST_F(GrammarServerTest, AStopDuringTheStartUpEndsThatCheck) {
  set_mode("slow-ready 60000");
  // running() turns true as soon as the slot is filled, before the server is ready. The stop
  // therefore lands while the check on the main thread is still waiting for the start-up.
  std::thread stopper([this] {
    while (!server_.running()) std::this_thread::sleep_for(5ms);
    grammar_stop(server_);
  });
  const auto answer = check("Bonjour.");
  // Joined before the assertions, since a failed ASSERT would return with the thread still
  // joinable, and destroying it then ends the whole program.
  stopper.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(text_of(answer.error()), "grammar server stopped during startup");
  EXPECT_FALSE(server_.running());
}

TEST_F(GrammarServerTest, ACheckMadeDuringTheStartUpWaitsForTheServerToBeReady) {
  set_mode("slow-ready 400");
  // This check starts the server. The loop below holds back the second check until the slot is
  // filled, so it finds a server that is present but not yet ready.
  std::thread first([this] { EXPECT_TRUE(check("Bonjour.").ok()); });
  while (!server_.running()) std::this_thread::sleep_for(5ms);
  const auto answer = check("Il va a Paris.");
  first.join();
  ASSERT_TRUE(answer.ok()) << text_of(answer.error());
  // No check reaches the server before its warm-up, the first one it answers once ready.
  const auto received = checks_received();
  // One warm-up and two checks: the second caller used the same server and caused no warm-up of
  // its own.
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[0]["text"], "Bonjour le monde.");
}

TEST_F(GrammarServerTest, ACheckRefusedByTheServerNamesItsStatus) {
  set_mode("status-500");
  const auto answer = check("Bonjour.");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(text_of(answer.error()), "grammar check status 500 Internal Server Error");
  // An error status fails that one check only; the server is kept for the next.
  EXPECT_TRUE(server_.running());
}

TEST_F(GrammarServerTest, StopEndsTheProcess) {
  ASSERT_TRUE(check("Bonjour.").ok());
  // Read before the stop, because the slot is empty afterwards.
  const auto port = server_.current()->port;
  grammar_stop(server_);
  EXPECT_FALSE(server_.running());
  // Connects to the old port to show that the process itself is gone, not just its entry in the
  // slot.
  const auto probe =
      platform::send_http({.url = "http://127.0.0.1:" + std::to_string(port) + "/v2/languages"});
  EXPECT_FALSE(probe.ok());
  grammar_stop(server_);  // nothing left to stop
}

TEST(GrammarServerWithoutRuntime, RefusesToStart) {
  GrammarServer server;
  const auto data = temporary_home.fresh_folder("grammar-missing");
  EXPECT_EQ(text_of(grammar_check(server, data, "x", {}, quick).error()),
            "grammar runtime not installed");
  const auto bin =
      data / "runtime" / "grammar-lt" / "lt6.6-jre17-fr1" / "linux-x64" / "jre" / "bin";
  std::filesystem::create_directories(bin);
  // Adds java but no `lt` folder. The error changes from the missing runtime to the missing
  // folder, which shows the two are checked separately and java first.
  std::ofstream(bin / "java") << "#!/bin/sh\n";
  EXPECT_EQ(text_of(grammar_check(server, data, "x", {}, quick).error()), "grammar LT dir missing");
  EXPECT_FALSE(server.running());
}

}  // namespace
}  // namespace velmiran

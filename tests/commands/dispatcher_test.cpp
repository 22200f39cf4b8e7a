/*
 * Drives the command dispatcher from name look-up to answer: which names match, which thread a
 * command runs on, how arguments are decoded or rejected, and what the caller gets back. Most
 * tests send an invoke through a fixture that owns an app and the splash state managed in it, then
 * compare the answer with literal JSON or error text. The fixture keeps its own pointer to that
 * state, so a test can also see what a command left behind. The test-only commands must be
 * installed before the first look-up, which a namespace-scope initializer takes care of.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/splash.hpp"
#include "app/splash_decode.hpp"
#include "shell/ipc.hpp"
#include "support/app_support.hpp"
#include "test_hooks/test_hooks.hpp"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::SentInvoke;

// Installed once per process, before the first look-up.
const bool hooks_installed = [] {
  velmiran::install_test_hooks({velmiran::test_commands()});
  return true;
}();

// Builds a complete project entry, then lays the changes over it. They are applied last, so they
// win even over the id argument: project("a", {{"id", 1}}) has the number 1 as its id, which gives
// the bad-argument cases one wrong field in an otherwise full entry.
Json project(const std::string& id, const Json& changes = Json::object()) {
  auto json = Json::parse(R"({"name": "Demo", "path": "/p", "lastOpened": "t1",
                              "createdAt": "t0", "updatedAt": "t1", "tracksCount": 2,
                              "status": "active"})");
  json["id"] = id;
  json.update(changes);
  return json;
}

// Takes any JSON value, not just a list, so that a case can send "all" in place of the projects.
Json splash_body(const Json& projects) {
  Json body;
  body["payload"]["projects"] = projects;
  return body;
}

std::string sha256_hex(const std::string& bytes) {
  // GLib allocates the digest text and the caller must release it with g_free; the returned string
  // is a copy made before that happens.
  std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                  bytes.size()),
      &g_free);
  return hex.get();
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app_(testing_support::embedded_context(), {}) { app_.manage(state_); }

  // Sends one command and waits for its answer. A function that returns a value cannot use the
  // ASSERT macros, so a missing answer is recorded as a failure and replaced by a failed Answer,
  // which lets the test go on without dereferencing an empty optional.
  Answer call(const std::string& command, shell::Body body = Json::object(),
              bool main_loop = false) {
    SentInvoke sent(app_, command, std::move(body));
    EXPECT_TRUE(sent.handled()) << command;
    auto answer = sent.wait(main_loop);
    EXPECT_TRUE(answer.has_value()) << command << ": no answer in time";
    return answer.value_or(Answer{false, "no answer"});
  }

  // Declared before app_ because members are built in this order, and the constructor body hands
  // this pointer to the app.
  std::shared_ptr<velmiran::SplashState> state_ = std::make_shared<velmiran::SplashState>();
  shell::App app_;
};

TEST(FindCommand, MatchesExactNamesOnly) {
  ASSERT_TRUE(hooks_installed);
  ASSERT_NE(velmiran::test_hooks(), nullptr);
  // Near misses differ from a real name by case, a space at either end, or a trailing NUL:
  // "splash_done" has 11 characters, so the view of length 12 includes the NUL and must not match.
  // Rows that expect no match leave runs empty, as the loop never reads it for them.
  const struct {
    std::string_view name;
    bool found;
    velmiran::Runs runs;
  } cases[] = {
      {"show_splashscreen_window", true, velmiran::Runs::main_thread},
      {"splash_done", true, velmiran::Runs::task},
      {"consume_splash_payload", true, velmiran::Runs::main_thread},
      {"quit_app", true, velmiran::Runs::main_thread},
      {"test_echo", true, velmiran::Runs::task},
      {"test_echo_bytes", true, velmiran::Runs::task},
      {"test_noop", true, velmiran::Runs::main_thread},
      {"Proxy_List_Cache", false, {}},
      {"proxy_list_cache", true, velmiran::Runs::main_thread},
      {"proxy_list_cache ", false, {}},
      {"splash_done ", false, {}},
      {" splash_done", false, {}},
      {"Splash_Done", false, {}},
      {"SPLASH_DONE", false, {}},
      {"splash", false, {}},
      {std::string_view("splash_done\0", 12), false, {}},
      {"test_echo ", false, {}},
      {"plugin:fs|read_text_file", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto* command = velmiran::find_command(c.name);
    ASSERT_EQ(command != nullptr, c.found) << "'" << c.name << "'";
    if (!command) continue;
    EXPECT_EQ(command->name, c.name);
    EXPECT_EQ(velmiran::contract_thread(command->runs), c.runs) << c.name;
  }
}

TEST_F(DispatcherTest, UnknownCommandsAreLeftToTheRouter) {
  // An unhandled invoke is how the dispatcher declines a name; no answer is expected from it here.
  for (const char* name : {"Proxy_List_Cache", "consume_splash_payload ", ""}) {
    SentInvoke sent(app_, name, Json::object());
    EXPECT_FALSE(sent.handled()) << name;
  }
  shell::IpcRouter router("k", app_.context().capability);
  // Passes the dispatcher's result back to the router, which writes the "not found" answer itself
  // when the handler declines.
  router.set_app_handler(
      [this](shell::Invoke& invoke) { return velmiran::invoke_handler(app_, invoke); });
  std::optional<Answer> answer;
  router.route({"Proxy_List_Cache", "application/json", "k", "main", "{}"},
               std::make_shared<shell::Reply>([&](bool ok, std::string json) {
                 answer = Answer{ok, Json::parse(json)};
               }));
  // Nothing waits in between, so the router has to call the reply before route returns.
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "Command Proxy_List_Cache not found");
}

TEST_F(DispatcherTest, MainThreadCommandsAnswerBeforeReturning) {
  const struct {
    const char* command;
    bool ok;
    Json value;
  } cases[] = {
      {"consume_splash_payload", true, nullptr},
      {"show_splashscreen_window", false, "window 'splashscreen' not found"},
      {"test_noop", true, nullptr},
  };
  for (const auto& c : cases) {
    SentInvoke sent(app_, c.command, Json::object());
    ASSERT_TRUE(sent.handled()) << c.command;
    // Checked before wait(), so the answer must already be there when the send returns and cannot
    // be a product of the waiting.
    ASSERT_TRUE(sent.answered()) << c.command;
    const auto answer = sent.wait();
    EXPECT_EQ(answer->ok, c.ok) << c.command;
    EXPECT_EQ(answer->value, c.value) << c.command;
  }
}

TEST(DispatcherStates, UnmanagedStateIsRejected) {
  // Uses a bare app instead of the fixture, whose constructor would manage the state. The body
  // carries a payload with an empty project list, so the missing state is what each command
  // reports.
  shell::App app(testing_support::embedded_context(), {});
  for (const char* command : {"consume_splash_payload", "splash_done"}) {
    SentInvoke sent(app, command, splash_body(Json::array()));
    ASSERT_TRUE(sent.handled());
    const auto answer = sent.wait();
    ASSERT_TRUE(answer) << command;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "state not managed for field `splashState` on command `" +
                                 std::string(command) +
                                 "`. You must call `.manage()` before using this command");
  }
}

// Each case breaks one thing, from the shape of the whole body down to the type of a single
// project field. The expected error is the shared prefix, naming the argument and command,
// followed by the case's own text.
TEST_F(DispatcherTest, SplashDoneRejectsBadArgumentsBeforeRunning) {
  const std::string prefix = "invalid args `payload` for command `splash_done`: ";
  const struct {
    const char* name;
    shell::Body body;
    std::string error;
  } cases[] = {
      {"no payload key", Json::object(), "command splash_done missing required key payload"},
      {"other keys only", Json::parse(R"({"Payload": {"projects": []}})"),
       "command splash_done missing required key payload"},
      {"empty body", Json(), "command splash_done missing required key payload"},
      {"body is a list", Json::array({1}), "command splash_done missing required key payload"},
      {"bytes body", shell::Bytes{'{', '}'},
       "command splash_done expected a value for key payload but the IPC call used a bytes "
       "payload"},
      {"payload null", Json{{"payload", nullptr}},
       "invalid type: null, expected struct SplashPayload"},
      {"payload without projects", Json{{"payload", Json::object()}}, "missing field `projects`"},
      {"projects not a list", splash_body("all"),
       "invalid type: string \"all\", expected a sequence"},
      {"project id not text", splash_body(Json::array({project("a", {{"id", 1}})})),
       "invalid type: integer `1`, expected a string"},
      {"tracksCount fraction", splash_body(Json::array({project("a", {{"tracksCount", 1.5}})})),
       "invalid type: floating point `1.5`, expected i64"},
      {"isCloud text", splash_body(Json::array({project("a", {{"isCloud", "yes"}})})),
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    const auto answer = call("splash_done", c.body);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, prefix + c.error) << c.name;
  }
  // All cases share one state object, so a payload stored by any of the rejected calls would still
  // show up here.
  EXPECT_FALSE(state_->peek().has_value());
  EXPECT_FALSE(state_->handed_off());
}

TEST_F(DispatcherTest, SplashDoneStoresThePayloadForOneConsumer) {
  auto payload = splash_body(Json::array({project("a"), project("b")}))["payload"];
  payload["currentUser"] = Json::parse(R"({"id": "u", "name": "Ana", "email": "a@x"})");
  // The call fails because the app has no 'main' window, yet the payload is stored by then: the
  // consume call below still gets it, while handed_off stays false.
  const auto done = call("splash_done", Json{{"payload", payload}}, /*main_loop=*/true);
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.value, "window 'main' not found");
  EXPECT_FALSE(state_->handed_off());

  const auto first = call("consume_splash_payload");
  EXPECT_TRUE(first.ok);
  // The expected value goes through decode and encode as well, so the comparison is with the
  // payload as the program writes it, not with the raw JSON that was sent.
  EXPECT_EQ(first.value, velmiran::encode(shell::decode<velmiran::SplashPayload>(payload)));
  EXPECT_EQ(first.value["projects"][1]["id"], "b");
  EXPECT_EQ(first.value["currentUser"]["name"], "Ana");

  // The first call emptied the state. A second one still succeeds, with null as its value, so a
  // caller has to tell "nothing left" from the value and not from ok.
  const auto second = call("consume_splash_payload");
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.value, nullptr);
}

TEST_F(DispatcherTest, TestCommandsEchoWhatTheyGet) {
  // The explicit length keeps the leading NUL, which would otherwise end the string at once. The
  // 10 bytes are NUL, 0x01, the seven letters of "payload" and 0xff, so the echoed length and
  // digest show that bytes that are not text arrive unchanged.
  const std::string raw("\0\x01payload\xff", 10);
  // A null value counts as present and is echoed, whereas an absent key is an error. An empty raw
  // body is also valid, with length 0 and the SHA-256 digest of no input, but a JSON body is
  // refused by the bytes command.
  const struct {
    const char* command;
    shell::Body body;
    bool ok;
    Json value;
  } cases[] = {
      {"test_echo", Json::parse(R"({"value": {"b": 1, "a": [true, null, "x"]}})"), true,
       Json::parse(R"({"b": 1, "a": [true, null, "x"]})")},
      {"test_echo", Json{{"value", nullptr}}, true, nullptr},
      {"test_echo", Json::object(), false,
       "invalid args `value` for command `test_echo`: command test_echo missing required key "
       "value"},
      {"test_echo", shell::Bytes{1, 2}, false,
       "invalid args `value` for command `test_echo`: command test_echo expected a value for key "
       "value but the IPC call used a bytes payload"},
      {"test_echo_bytes",
       shell::Bytes(raw.begin(), raw.end()),
       true,
       {{"length", raw.size()}, {"sha256", sha256_hex(raw)}}},
      {"test_echo_bytes",
       shell::Bytes{},
       true,
       {{"length", 0},
        {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}},
      {"test_echo_bytes", Json{{"value", 1}}, false, "test_echo_bytes expects a raw body"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.body);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.value;
    EXPECT_EQ(answer.value, c.value) << c.command;
  }
}

}  // namespace

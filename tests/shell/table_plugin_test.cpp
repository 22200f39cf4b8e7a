// Plug-in commands have the core's command shape: the same entries, parameters and answers,
// with the plug-ins' own refusal texts.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugins/command_table.hpp"
#include "shell/plugin_harness.hpp"

namespace {

using shell::Json;
using shell::plugins::Answer;
using shell::plugins::PathArgs;
using shell::plugins::Refusal;
using shell::plugins::Runs;
using testing_support::PluginAnswer;
using testing_support::PluginHarness;
using Kind = velmiran::Param::Kind;

// Shared state for the `greet` command. It must be handed to the app with manage() before that
// command is called, otherwise the call is refused.
struct Greetings {
  std::string greeting = "Bonjour";
};

// One command per behaviour under test: managed state, decoded records, the caller's window, a
// refusal, a late answer, exceptions and a decode inside the handler. The listing test reads
// entries 0, 1 and 4 by position, so new commands belong at the end.
std::vector<velmiran::Command> demo_commands() {
  using namespace shell::plugins;
  return {
      command(
          "greet", Runs::main_thread,
          [](Greetings& state, const std::string& name) { return state.greeting + " " + name; },
          velmiran::state<Greetings>("greetings"), velmiran::arg<std::string>("name")),
      command(
          "path", Runs::main_thread_then_pool,
          [](const PathArgs& args) { return Answer(Json(args.path)); }, record_args<PathArgs>()),
      command(
          "caller", Runs::main_thread, [](const std::string& window) { return Answer(window); },
          caller_window()),
      command("refuse", Runs::main_thread, [] { return Answer(Refusal{"non"}); }),
      command(
          "later", Runs::main_thread,
          [](const PathArgs& args, std::shared_ptr<shell::Reply> reply) {
            // The handler returns before the answer exists, so the thread copies both args and the
            // shared reply; references would dangle. Being detached, it is joined by nobody, and
            // the test waits for the reply instead.
            std::thread([args, reply] { reply->resolve("plus tard : " + args.path); }).detach();
          },
          record_args<PathArgs>(), kept_reply()),
      command("throws", Runs::main_thread,
              []() -> Answer { throw std::runtime_error("en panne"); }),
      command("throws_on_pool", Runs::main_thread_then_pool,
              []() -> Answer { throw std::runtime_error("en panne aussi"); }),
      command(
          "decodes_late", Runs::main_thread,
          [](const Json& body) { return Answer(shell::decode<PathArgs>(body).path); },
          record_args<Json>()),
  };
}

// The table comes from a function that receives the app; this one ignores it, so demo_commands()
// can also be called directly to compare entries.
std::shared_ptr<shell::plugins::TablePlugin> demo_plugin() {
  return std::make_shared<shell::plugins::TablePlugin>("demo",
                                                       [](shell::App&) { return demo_commands(); });
}

// Calls the plug-in from the "main" window as the router does once the capability allows it.
class Demo {
 public:
  // Relies on plugin_ being declared before harness_: members are built in that order, and the
  // harness is given the finished pointer.
  Demo() : plugin_(demo_plugin()), harness_(plugin_) {}

  shell::App& app() { return harness_.app(); }

  PluginAnswer call(const std::string& command, const Json& args) {
    // The promise is shared with the reply callback, so an answer arriving after the time limit
    // still finds it alive even though call() has returned.
    auto promise = std::make_shared<std::promise<PluginAnswer>>();
    auto answer = promise->get_future();
    // The invoke carries the full name, such as `plugin:demo|greet`, which shows up in the
    // missing-state text, while handle() below takes the bare `greet`.
    shell::Invoke invoke{"plugin:demo|" + command, args, "main",
                         std::make_shared<shell::Reply>([promise](bool ok, std::string json) {
                           promise->set_value({ok, Json::parse(json)});
                         })};
    EXPECT_TRUE(plugin_->handle(command, invoke)) << command;
    // Answers may come from another thread, so the wait is bounded: a command that never replies
    // gives a failed answer instead of hanging the test run.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return {false, "no answer"};
    }
    return answer.get();
  }

 private:
  std::shared_ptr<shell::plugins::TablePlugin> plugin_;
  PluginHarness harness_;
};

TEST(TablePlugin, CommandsAnswerThroughTheCoreShape) {
  Demo demo;
  // Needed by `greet` alone; the next test leaves it out to get the refusal.
  demo.app().manage(std::make_shared<Greetings>());
  const struct {
    const char* command;
    Json args;
    Json answer;
  } cases[] = {
      {"greet", {{"name", "Léa"}}, "Bonjour Léa"},
      {"path", {{"path", "/a/b"}}, "/a/b"},
      {"later", {{"path", "/d"}}, "plus tard : /d"},
      {"decodes_late", {{"path", "/e"}}, "/e"},
  };
  for (const auto& c : cases) {
    const auto answer = demo.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.answer) << c.command;
  }
}

TEST(TablePlugin, RefusalsNameThePluginsCommand) {
  Demo demo;
  // Wrong arguments are caught in two places, before the handler for `path` and `later` and inside
  // it for `decodes_late`, yet read the same. An exception thrown by a handler becomes a refusal
  // with its message, whether it ran on the main thread or the pool.
  const struct {
    const char* command;
    Json args;
    Json refusal;
  } cases[] = {
      {"greet",
       {{"name", "Léa"}},
       "state not managed for field `greetings` on command `plugin:demo|greet`. You must call "
       "`.manage()` before using this command"},
      {"path", Json::object(), "invalid args for command `demo.path`: missing field `path`"},
      {"path", 7,
       "invalid args for command `demo.path`: invalid type: integer `7`, expected "
       "struct PathArgs"},
      {"later",
       {{"path", 1}},
       "invalid args for command `demo.later`: invalid type: integer "
       "`1`, expected a string"},
      {"decodes_late", Json::object(),
       "invalid args for command `demo.decodes_late`: missing field `path`"},
      {"refuse", Json::object(), "non"},
      {"throws", Json::object(), "en panne"},
      {"throws_on_pool", Json::object(), "en panne aussi"},
  };
  for (const auto& c : cases) {
    const auto answer = demo.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.refusal) << c.command;
  }
}

TEST(TablePlugin, ListsItsCommandsAndWhatTheyPrepare) {
  auto plugin = demo_plugin();
  PluginHarness demo(plugin);
  EXPECT_EQ(plugin->commands(),
            (std::vector<std::string_view>{"greet", "path", "caller", "refuse", "later", "throws",
                                           "throws_on_pool", "decodes_late"}));
  const auto commands = demo_commands();
  // Reduces a command to the kinds of its parameters, in order, so that the binding can be
  // compared without calling the handler.
  const auto kinds = [](const velmiran::Command& command) {
    std::vector<Kind> kinds;
    for (const auto& param : command.params) kinds.push_back(param.kind);
    return kinds;
  };
  EXPECT_EQ(kinds(commands[0]), (std::vector<Kind>{Kind::state, Kind::arg}));
  EXPECT_EQ(kinds(commands[1]), (std::vector<Kind>{Kind::record}));
  // Entry 4 is `later`, which takes its decoded arguments first and the kept reply second.
  EXPECT_EQ(kinds(commands[4]), (std::vector<Kind>{Kind::record, Kind::reply}));
  EXPECT_EQ(commands[1].runs, Runs::main_thread_then_pool);
}

}  // namespace

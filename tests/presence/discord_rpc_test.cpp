/*
 * Runs the presence worker against a fake Discord client and checks three things: the frames sent,
 * the connection statuses announced and the lines reported. The fixture points the socket
 * environment variables at its own folder, where a FakeDiscord may listen, and start() hands the
 * worker callbacks that record into a shared Observed. A test then applies an activity or asks for
 * shutdown from its own thread, and waits for frames or for a recorded state, because the worker
 * answers later on another thread. The payload builder is tested on its own, without a worker.
 */
#include "presence/discord_rpc.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_discord.hpp"
#include "support/temporary_home.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Json;
using testing_support::FakeDiscord;
using velmiran::DiscordActivityPayload;

constexpr auto client_id = "1234567890123456789";

// What the worker announced and reported, shared with its detached thread.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> statuses;
  std::vector<std::string> reports;
  // Makes the status callback throw before it records anything, so no status is stored while it is
  // set.
  bool throw_on_status = false;

  // The condition runs with the mutex held and must read the fields directly: calling
  // statuses_now() or reports_now() inside it would lock the same non-recursive mutex again. The
  // result is false when the condition still fails at the timeout.
  template <class Condition>
  bool wait(Condition condition, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return condition(*this); });
  }
  // Returns a copy made under the lock, so a test can compare it while the worker goes on
  // appending.
  std::vector<bool> statuses_now() {
    std::lock_guard lock(mutex);
    return statuses;
  }
  std::vector<std::string> reports_now() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

class PresenceWorker : public ::testing::Test {
 protected:
  // setenv changes the whole process, so it has to come before start() creates a thread that looks
  // for the client.
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
  }

  // Each callback holds its own shared_ptr to the Observed, which therefore outlives the fixture
  // if the detached thread is still running when the test ends.
  velmiran::DiscordRpcState start(std::string id = client_id) {
    return velmiran::start_discord_worker({.client_id = std::move(id),
                                           .emit_status =
                                               [observed = observed_](const Json& payload) {
                                                 std::lock_guard lock(observed->mutex);
                                                 if (observed->throw_on_status)
                                                   throw std::runtime_error("page gone");
                                                 observed->statuses.push_back(
                                                     payload.at("connected").get<bool>());
                                                 observed->changed.notify_all();
                                               },
                                           .report =
                                               [observed = observed_](const std::string& line) {
                                                 std::lock_guard lock(observed->mutex);
                                                 observed->reports.push_back(line);
                                                 observed->changed.notify_all();
                                               },
                                           .retry_wait = 50ms,
                                           .idle_wait = 10s});
  }

  // Compares the whole history, not the last status: with {true, false} expected, a repeated false
  // would make the wait time out.
  bool statuses_become(std::vector<bool> expected) {
    return observed_->wait([&](Observed& o) { return o.statuses == expected; });
  }

  std::filesystem::path folder_ = testing_support::temporary_home.fresh_folder("discord");
  std::shared_ptr<Observed> observed_ = std::make_shared<Observed>();
};

const DiscordActivityPayload film{"Bande zezera · Édite « Film »", "3 répliques · 2 rôles",
                                  1700000000000};

Json expected_activity() {
  return {{"details", "Bande zezera · Édite « Film »"},
          {"state", "3 répliques · 2 rôles"},
          {"timestamps", {{"start", 1700000000000}}},
          {"assets", {{"large_image", "velmiran"}, {"large_text", "Velmiran"}}}};
}

// A start of -5 goes through unchanged, which shows that the key depends on the value being given
// and not on its sign. An empty payload still yields the assets.
TEST(DiscordActivity, KeysArePresentOnlyWhenGivenAndTheImageAlways) {
  const Json assets = {{"large_image", "velmiran"}, {"large_text", "Velmiran"}};
  const struct {
    DiscordActivityPayload payload;
    Json activity;
  } cases[] = {
      {{}, {{"assets", assets}}},
      {{"Dans les menus", {}, {}}, {{"details", "Dans les menus"}, {"assets", assets}}},
      {{{}, "1 réplique · 1 rôle", -5},
       {{"state", "1 réplique · 1 rôle"}, {"timestamps", {{"start", -5}}}, {"assets", assets}}},
      {film, expected_activity()},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::discord_activity(c.payload), c.activity);
}

TEST_F(PresenceWorker, ShowsClearsAndDisconnectsAsAsked) {
  FakeDiscord discord(folder_);
  const auto state = start();
  ASSERT_TRUE(velmiran::discord_rpc_apply(state, film).ok());
  auto frames = discord.frames(2);
  ASSERT_EQ(frames.size(), 2u);
  // In Discord's IPC protocol opcode 0 is the handshake, 1 a command frame and 2 the close.
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].body, (Json{{"v", 1}, {"client_id", client_id}}));
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_EQ(frames[1].body.at("cmd"), "SET_ACTIVITY");
  EXPECT_EQ(frames[1].body.at("args"),
            (Json{{"pid", ::getpid()}, {"activity", expected_activity()}}));
  EXPECT_TRUE(statuses_become({true}));

  // No activity clears it and keeps the connection.
  ASSERT_TRUE(velmiran::discord_rpc_apply(state, std::nullopt).ok());
  // The number passed to frames() is a running total: one clear makes 3, then a clear and a close
  // at shutdown make 5, then a new handshake and activity make 7.
  frames = discord.frames(3);
  ASSERT_EQ(frames.size(), 3u);
  // Clearing leaves the "activity" key out; a null value there would fail this equality.
  EXPECT_EQ(frames[2].body.at("args"), (Json{{"pid", ::getpid()}}));

  // Shutdown clears, says goodbye and announces the disconnection, once.
  ASSERT_TRUE(velmiran::discord_rpc_shutdown(state).ok());
  frames = discord.frames(5);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[3].body.at("args"), (Json{{"pid", ::getpid()}}));
  EXPECT_EQ(frames[4].opcode, 2u);
  EXPECT_TRUE(statuses_become({true, false}));
  // The second shutdown succeeds but adds neither frame nor status: frame 5 below is already the
  // next handshake, and the history goes straight from false to true.
  ASSERT_TRUE(velmiran::discord_rpc_shutdown(state).ok());

  // Asked again: a new connection shows the new activity.
  ASSERT_TRUE(velmiran::discord_rpc_apply(state, DiscordActivityPayload{"Dans les menus"}).ok());
  frames = discord.frames(7);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[5].opcode, 0u);
  EXPECT_EQ(frames[6].body.at("args").at("activity").at("details"), "Dans les menus");
  EXPECT_TRUE(statuses_become({true, false, true}));
  EXPECT_TRUE(observed_->reports_now().empty());
}

TEST_F(PresenceWorker, AnAbsentClientIsReportedOnceAndFoundWhenItStarts) {
  const auto state = start();
  ASSERT_TRUE(velmiran::discord_rpc_apply(state, film).ok());
  std::this_thread::sleep_for(400ms);  // several retries
  // With a 50 ms retry wait, 400 ms leaves room for about eight attempts, yet a single line is
  // expected.
  EXPECT_EQ(
      observed_->reports_now(),
      std::vector<std::string>{"[discord_rpc] connect failed: no Discord client is listening"});
  EXPECT_TRUE(observed_->statuses_now().empty());

  // The activity is not applied again here, so the worker must have kept it from before the client
  // existed.
  FakeDiscord discord(folder_);
  const auto frames = discord.frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].body.at("args").at("activity"), expected_activity());
  EXPECT_TRUE(statuses_become({true}));

  // The client quits: the next send fails, disconnects, and the worker finds it again.
  discord.drop_connection();
  // The same activity as before is applied, so a send must happen even when nothing has changed;
  // that send is what discovers the broken connection.
  ASSERT_TRUE(velmiran::discord_rpc_apply(state, film).ok());
  EXPECT_TRUE(statuses_become({true, false, true}));
  const auto reports = observed_->reports_now();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].starts_with("[discord_rpc] set/clear activity failed: ")) << reports[1];
}

TEST_F(PresenceWorker, RefusalsAreReportedWithTheirReason) {
  const struct {
    std::string id;
    FakeDiscord::Behaviour behaviour;
    std::string report;
  } cases[] = {
      {client_id,
       {.refuse_handshake = "Invalid Client ID"},
       "[discord_rpc] connect failed: Invalid Client ID"},
      {"", {}, "[discord_rpc] connect failed: no Discord application id in this build"},
      {client_id,
       {.fail_commands = true},
       "[discord_rpc] set/clear activity failed: commande refusée"},
  };
  for (const auto& c : cases) {
    // A new Observed for each case: the worker of the previous case still holds the old one and
    // cannot add its lines to this case.
    observed_ = std::make_shared<Observed>();
    FakeDiscord discord(folder_, c.behaviour);
    const auto state = start(c.id);
    ASSERT_TRUE(velmiran::discord_rpc_apply(state, film).ok());
    EXPECT_TRUE(observed_->wait([](Observed& o) { return !o.reports.empty(); })) << c.report;
    // Compares the first report alone, since retries may have added others by now.
    EXPECT_EQ(observed_->reports_now().front(), c.report);
  }
}

TEST_F(PresenceWorker, CommandsFailOnceTheWorkerHasEnded) {
  FakeDiscord discord(folder_);
  // Written without the lock, which is fine only because no worker exists yet.
  observed_->throw_on_status = true;  // the worker's thread ends on its first announcement
  const auto state = start();
  ASSERT_TRUE(velmiran::discord_rpc_apply(state, film).ok());
  bool closed = false;
  // Nothing signals the end of the thread, so shutdown is tried until it fails, with up to 100
  // pauses of 20 ms, about 2 s.
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(20ms);
    closed = !velmiran::discord_rpc_shutdown(state).ok();
  }
  ASSERT_TRUE(closed);
  const auto refused = velmiran::discord_rpc_apply(state, film);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().value, "sending on a closed channel");
}

}  // namespace

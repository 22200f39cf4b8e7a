/*
 * Keeps the user's Discord presence up to date from one background thread, so that callers don't
 * wait for the socket. Senders put messages in a queue; the worker takes them in order, connects
 * when needed, and sends the remembered activity again after a lost connection. `DiscordChannel`
 * is what the threads share, under its mutex, while the connection, activity and flags belong to
 * the worker. The worker ends once the last sender is gone and the queue is empty. The setup's
 * callbacks run on the worker's thread.
 */
#include "presence/discord_rpc.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "commands/test_hooks.hpp"
#include "log/file.hpp"
#include "log/panic.hpp"
#include "presence/discord_ipc.hpp"

#ifndef VELMIRAN_DISCORD_APP_ID
#define VELMIRAN_DISCORD_APP_ID ""
#endif

namespace velmiran {

// `mutex` guards the queue, the sender count and `worker_ended`. Senders and worker share
// ownership, so either side may go first.
struct DiscordChannel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<DiscordMessage> queue;
  int senders = 0;
  bool worker_ended = false;

  struct TimedOut {};
  struct Closed {};
  // The next message, or a time-out, or Closed once every sender is gone and nothing is left.
  std::variant<DiscordMessage, TimedOut, Closed> receive(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping too, so a message already queued returns at once.
    // The result isn't needed, as the state is read again below under the same lock.
    arrived.wait_for(lock, wait, [&] { return !queue.empty() || senders == 0; });
    // The queue comes before the sender count: a shutdown queued just before the last sender goes
    // is still delivered, and Closed follows on the next call.
    if (!queue.empty()) {
      auto message = std::move(queue.front());
      queue.pop_front();
      return message;
    }
    if (senders == 0) return Closed{};
    return TimedOut{};
  }
};

DiscordRpcState::DiscordRpcState(std::shared_ptr<DiscordChannel> channel)
    : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->senders;
}

DiscordRpcState::~DiscordRpcState() {
  // A move passes the pointer on together with its place in the count, so the emptied object must
  // not subtract again.
  if (!channel_) return;  // moved from
  std::lock_guard lock(channel_->mutex);
  --channel_->senders;
  // Wakes the worker to see the count at 0; otherwise it could sleep on for up to `idle_wait`.
  channel_->arrived.notify_all();
}

Result<Nothing> DiscordRpcState::send(DiscordMessage message) const {
  std::lock_guard lock(channel_->mutex);
  // Checked under the lock that the ending worker takes to set the flag, so no message is accepted
  // after that. Success means queued, not shown by Discord.
  if (channel_->worker_ended) return CommandError("sending on a closed channel");
  channel_->queue.push_back(std::move(message));
  channel_->arrived.notify_all();
  return Nothing{};
}

// Keys without a value are left out instead of being sent as null.
shell::Json discord_activity(const DiscordActivityPayload& payload) {
  shell::Json activity = shell::Json::object();
  if (payload.details) activity["details"] = *payload.details;
  if (payload.state) activity["state"] = *payload.state;
  if (payload.start_timestamp) activity["timestamps"] = {{"start", *payload.start_timestamp}};
  activity["assets"] = {{"large_image", "velmiran"}, {"large_text", "Velmiran"}};
  return activity;
}

namespace {

// The worker's side: owns the connection; only its thread touches it.
class DiscordWorker {
 public:
  DiscordWorker(std::shared_ptr<DiscordChannel> channel, DiscordWorkerSetup setup)
      : channel_(std::move(channel)), setup_(std::move(setup)) {}

  void run() {
    while (true) {
      // An activity that is wanted but has no connection is retried after `retry_wait` (15 s by
      // default). Otherwise there is nothing to do but wait for messages, and a time-out after
      // `idle_wait` has no effect in `retry`.
      const auto wait = wanted_ && !connection_ ? setup_.retry_wait : setup_.idle_wait;
      auto next = channel_->receive(wait);
      if (std::holds_alternative<DiscordChannel::Closed>(next)) break;
      if (std::holds_alternative<DiscordChannel::TimedOut>(next)) {
        retry();
      } else {
        handle(std::get<DiscordMessage>(next));
      }
    }
    if (connection_) connection_->close();
  }

 private:
  void handle(const DiscordMessage& message) {
    if (message.kind == DiscordMessage::Kind::apply) {
      // Stored before connecting, so that `retry` can send it later if no client is running now.
      activity_ = message.activity;
      connect();
      send_activity();
      wanted_ = true;
      return;
    }
    if (connection_) {
      (void)connection_->set_activity(::getpid(), std::nullopt);
      connection_->close();
      connection_.reset();
    }
    announce(false);
    // Stops the retries. The thread itself lives on, and a later apply connects again.
    wanted_ = false;
  }

  void retry() {
    if (!wanted_ || connection_) return;
    connect();
    send_activity();
  }

  void connect() {
    if (connection_) return;
    auto connected = DiscordIpc::connect(setup_.client_id);
    if (!connected.ok()) {
      // Logs once per outage: a retry every 15 s would otherwise add 240 lines an hour. A
      // successful connection arms the report again.
      if (!failure_logged_) {
        setup_.report("[discord_rpc] connect failed: " + error_text(connected.error()));
        failure_logged_ = true;
      }
      return;
    }
    connection_.emplace(std::move(connected.value()));
    failure_logged_ = false;
    announce(true);
  }

  void send_activity() {
    if (!connection_) return;
    const auto activity =
        activity_ ? std::optional<shell::Json>(discord_activity(*activity_)) : std::nullopt;
    auto sent = connection_->set_activity(::getpid(), activity);
    if (sent.ok()) return;
    setup_.report("[discord_rpc] set/clear activity failed: " + error_text(sent.error()));
    // The stream can't be relied on after a failure, so it is dropped. As `wanted_` is set by then
    // or right after, the loop reconnects after `retry_wait` and sends the same activity.
    connection_->close();
    connection_.reset();
    announce(false);
  }

  // Emits changes only. The state starts as not connected, so a worker that never reaches a client
  // emits nothing.
  void announce(bool connected) {
    if (connected == announced_) return;
    announced_ = connected;
    setup_.emit_status({{"connected", connected}});
  }

  static std::string error_text(const CommandError& error) {
    return error.value.is_string() ? error.value.get<std::string>() : error.value.dump();
  }

  std::shared_ptr<DiscordChannel> channel_;
  DiscordWorkerSetup setup_;
  std::optional<DiscordActivityPayload> activity_;
  std::optional<DiscordIpc> connection_;
  bool announced_ = false;
  bool wanted_ = false;
  bool failure_logged_ = false;
};

}  // namespace

DiscordRpcState start_discord_worker(DiscordWorkerSetup setup) {
  auto channel = std::make_shared<DiscordChannel>();
  // Counted before the thread starts; otherwise the worker could find no sender and end at once.
  DiscordRpcState sender(channel);
  std::thread([channel, worker = DiscordWorker(channel, std::move(setup))]() mutable {
    set_current_thread_name("discord-rpc-worker");
    run_reporting_panics([&] { worker.run(); });
    // A normal end leaves no sender to read this flag; it matters to senders still there when
    // `run` is cut short.
    std::lock_guard lock(channel->mutex);
    channel->worker_ended = true;
  }).detach();
  return sender;
}

// The callback keeps a reference to `app` and runs on a detached thread, so `app` must outlive the
// worker.
DiscordRpcState spawn_discord_worker(shell::App& app) {
  const auto* hooks = test_hooks();
  const bool test_id = hooks && hooks->discord_app_id;
  try {
    return start_discord_worker(
        {.client_id = test_id ? *hooks->discord_app_id : VELMIRAN_DISCORD_APP_ID,
         .emit_status =
             [&app](const shell::Json& payload) { app.emit("discord-rpc-status", payload); },
         .report = [](const std::string& line) { log::warn("velmiran::discord_rpc", line); }});
  } catch (const std::system_error&) {
    throw shell::FatalError("failed to spawn discord-rpc worker thread");
  }
}

// Returns as soon as the message is queued; a failure to connect or send shows only in the status
// event and the log.
Result<Nothing> discord_rpc_apply(const DiscordRpcState& state,
                                  std::optional<DiscordActivityPayload> activity) {
  return state.send({DiscordMessage::Kind::apply, std::move(activity)});
}

Result<Nothing> discord_rpc_shutdown(const DiscordRpcState& state) {
  return state.send({DiscordMessage::Kind::shutdown, std::nullopt});
}

}  // namespace velmiran

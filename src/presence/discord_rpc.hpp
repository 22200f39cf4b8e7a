#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "shell/app.hpp"
#include "shell/decode.hpp"

namespace velmiran {

// What the page wants the Discord client to show; every key optional.
struct DiscordActivityPayload {
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<std::int64_t> start_timestamp;  // milliseconds since the Unix epoch
};

// A message for the presence worker: show an activity (none clears it), or clear and
// disconnect.
struct DiscordMessage {
  enum class Kind { apply, shutdown };
  Kind kind;
  std::optional<DiscordActivityPayload> activity;
};

struct DiscordChannel;

// The sending end of the presence worker's channel (unbounded, first in first out). When the
// last sender goes, the worker ends.
class DiscordRpcState {
 public:
  explicit DiscordRpcState(std::shared_ptr<DiscordChannel> channel);
  ~DiscordRpcState();
  DiscordRpcState(DiscordRpcState&&) = default;
  DiscordRpcState(const DiscordRpcState&) = delete;
  DiscordRpcState& operator=(const DiscordRpcState&) = delete;

  // Fails with "sending on a closed channel" once the worker has ended.
  Result<Nothing> send(DiscordMessage message) const;

 private:
  std::shared_ptr<DiscordChannel> channel_;
};

// What the worker needs from its surroundings; tests shorten the waits and collect the rest.
struct DiscordWorkerSetup {
  std::string client_id;  // the program's Discord application id (a build setting)
  std::function<void(const shell::Json& payload)> emit_status;  // "discord-rpc-status"
  std::function<void(const std::string& line)> report;          // failures, for the log
  std::chrono::milliseconds retry_wait{std::chrono::seconds(15)};
  std::chrono::milliseconds idle_wait{std::chrono::seconds(3600)};
};

// Starts the detached thread "discord-rpc-worker" and answers its sender.
DiscordRpcState start_discord_worker(DiscordWorkerSetup setup);

// The program's worker: the build's application id, "discord-rpc-status" to every window, and
// failures on standard error (so they reach the log as warnings). Throws shell::FatalError
// "failed to spawn discord-rpc worker thread" when the thread cannot start.
DiscordRpcState spawn_discord_worker(shell::App& app);

// The activity as the Discord client takes it: details, state, start time, and the program's
// large image.
shell::Json discord_activity(const DiscordActivityPayload& payload);

Result<Nothing> discord_rpc_apply(const DiscordRpcState& state,
                                  std::optional<DiscordActivityPayload> activity);
Result<Nothing> discord_rpc_shutdown(const DiscordRpcState& state);

}  // namespace velmiran

template <>
struct shell::Decoder<velmiran::DiscordActivityPayload> {
  static velmiran::DiscordActivityPayload decode(const Json& value) {
    const RecordReader record(value, "DiscordActivityPayload");
    return {record.optional<std::string>("details"), record.optional<std::string>("state"),
            record.optional<std::int64_t>("startTimestamp")};
  }
};

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/decode.hpp"

namespace velmiran {

// What the page wants the Discord client to show; every key optional.
struct DiscordActivityPayload {
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<std::int64_t> start_timestamp;  // milliseconds since the Unix epoch
};

// The presence worker's sending end. The worker itself is not in this version yet.
struct DiscordRpcState {};

DiscordRpcState spawn_discord_worker(shell::App& app);

}  // namespace velmiran

template <>
struct shell::Decoder<velmiran::DiscordActivityPayload> {
  static velmiran::DiscordActivityPayload decode(const Json& value) {
    const RecordReader record(value, "DiscordActivityPayload");
    return {record.optional<std::string>("details"), record.optional<std::string>("state"),
            record.optional<std::int64_t>("startTimestamp")};
  }
};

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "platform/unique_fd.hpp"
#include "shell/json.hpp"

// The Discord client's local presence channel: a Unix socket "discord-ipc-N" (N from 0 to 9)
// in the user's runtime or temporary folder (or their Flatpak and Snap sub-folders), carrying
// frames of a little-endian u32 opcode, a little-endian u32 length and that many bytes of JSON.
namespace velmiran {

enum class DiscordOpcode : std::uint32_t {
  handshake = 0,
  frame = 1,
  close = 2,
  ping = 3,
  pong = 4
};

struct DiscordFrame {
  DiscordOpcode opcode;
  shell::Json body;
};

// The sockets to try, in order: $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP and /tmp, each as is and
// with the Flatpak and Snap sub-folders, "discord-ipc-0" to "discord-ipc-9" in each.
std::vector<std::filesystem::path> discord_ipc_candidates();

// One open connection, used by one thread.
class DiscordIpc {
 public:
  // Connects to the first candidate that accepts, run by this same user, and performs the
  // handshake (version 1, `client_id`) up to the client's "READY".
  static Result<DiscordIpc> connect(const std::string& client_id);

  // "SET_ACTIVITY" for process `pid`: `activity`, or none to clear it. Waits for the answer.
  Result<Nothing> set_activity(int pid, const std::optional<shell::Json>& activity);
  // Says goodbye (a close frame) and closes the socket; failures are ignored.
  void close();

 private:
  explicit DiscordIpc(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  Result<Nothing> send(DiscordOpcode opcode, const shell::Json& body);
  // The next frame that is not a ping (pings are answered).
  Result<DiscordFrame> receive();

  platform::UniqueFd fd_;
  std::uint64_t next_nonce_ = 1;
};

}  // namespace velmiran

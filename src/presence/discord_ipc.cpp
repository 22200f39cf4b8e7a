/*
 * Talks to the local Discord client over a Unix socket, one request and one answer at a time.
 * `connect` goes through the candidate paths, shakes hands and returns a connection ready for use;
 * `set_activity` then sends a frame and blocks until its answer. Both build on `send` and
 * `receive`, which turn JSON into framed bytes and back. A failure may leave the stream in the
 * middle of a frame, or an answer still on its way, so the caller should drop the connection after
 * an error instead of reusing it.
 */
#include "presence/discord_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system_error_text.hpp"
#include "shell/json.hpp"
#include "shell/peer_credentials.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// Bounds each wait for more bytes, not a whole frame: the time starts afresh after every partial
// read.
constexpr int answer_timeout_ms = 5000;
constexpr std::uint32_t max_frame_bytes = 1 << 20;

// Gives nothing on failure, without a reason, because the caller simply moves on to the next
// candidate.
std::optional<platform::UniqueFd> connect_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path` must also hold the terminating zero, which the copy below includes. With the 108
  // bytes Linux has there, a path of 107 fits and one of 108 is refused.
  if (path.native().size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::nullopt;
  }
  return fd;
}

// A stream socket may deliver a frame in parts, so this loops until `size` bytes are in. If the
// peer hangs up, `poll` reports the socket ready and `read` then returns 0, which is an error here
// even between frames.
Result<Nothing> read_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, answer_timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return CommandError("no answer from the Discord client");
    const auto got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return CommandError("the Discord client closed the connection");
    if (got < 0) return CommandError(platform::system_error_text(errno));
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return Nothing{};
}

std::uint32_t little_endian(const unsigned char* bytes) {
  // Example: 01 02 00 00 gives 1 + 2 * 256 = 513. The top byte is made unsigned before the shift,
  // as 0x80 or more moved up by 24 bits doesn't fit a positive int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Emits the lowest byte first whatever the host's byte order: 513 becomes 01 02 00 00.
void append_little_endian(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The client's refusal: a close frame, or an "ERROR" event, with its message when it gives one.
std::optional<std::string> refusal(const DiscordFrame& frame) {
  const bool closed = frame.opcode == DiscordOpcode::close;
  // `value` throws on JSON that isn't an object, hence the check first. A missing "evt" gives
  // null, which isn't equal to "ERROR".
  const bool error = frame.body.is_object() && frame.body.value("evt", shell::Json()) == "ERROR";
  if (!closed && !error) return std::nullopt;
  // An error event carries its message inside "data", a close frame at the top of its body.
  const auto& data = error ? frame.body.value("data", shell::Json::object()) : frame.body;
  const auto message = data.is_object() ? data.value("message", shell::Json()) : shell::Json();
  return message.is_string() ? message.get<std::string>() : "refused by the Discord client";
}

}  // namespace

// Lists paths without checking that they exist: 30 when no variable is set, up to 150 when all
// four are. Folders named twice are listed twice, which costs only extra attempts.
std::vector<fs::path> discord_ipc_candidates() {
  std::vector<fs::path> folders;
  for (const auto* variable : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(variable);
    if (value && *value) folders.emplace_back(value);
  }
  folders.emplace_back("/tmp");
  std::vector<fs::path> candidates;
  for (const auto& folder : folders) {
    for (const auto* sub : {"", "app/com.discordapp.Discord", "snap.discord"}) {
      for (int n = 0; n < 10; ++n) {
        candidates.push_back(folder / sub / ("discord-ipc-" + std::to_string(n)));
      }
    }
  }
  return candidates;
}

Result<DiscordIpc> DiscordIpc::connect(const std::string& client_id) {
  if (client_id.empty()) return CommandError("no Discord application id in this build");
  for (const auto& path : discord_ipc_candidates()) {
    auto fd = connect_socket(path);
    if (!fd) continue;
    // A socket in a shared folder could be anyone's: only this user's client gets our data.
    if (!shell::peer_is_this_user(fd->get())) continue;
    // From here on a failure is final: a client of this user that answers badly ends the search,
    // while the sockets skipped above only lead to the next path.
    DiscordIpc ipc(std::move(*fd));
    auto sent = ipc.send(DiscordOpcode::handshake, {{"v", 1}, {"client_id", client_id}});
    if (!sent.ok()) return sent.error();
    auto answer = ipc.receive();
    if (!answer.ok()) return answer.error();
    if (auto refused = refusal(answer.value())) return CommandError(*refused);
    if (answer.value().body.value("evt", shell::Json()) != "READY") {
      return CommandError("unexpected handshake answer from the Discord client");
    }
    return ipc;
  }
  return CommandError("no Discord client is listening");
}

Result<Nothing> DiscordIpc::set_activity(int pid, const std::optional<shell::Json>& activity) {
  shell::Json arguments{{"pid", pid}};
  // Leaving the key out is what clears the activity.
  if (activity) arguments["activity"] = *activity;
  // Numbers the requests of this connection as text: "1", then "2".
  const auto nonce = std::to_string(next_nonce_++);
  auto sent =
      send(DiscordOpcode::frame, {{"cmd", "SET_ACTIVITY"}, {"args", arguments}, {"nonce", nonce}});
  if (!sent.ok()) return sent;
  auto answer = receive();
  if (!answer.ok()) return answer.error();
  if (auto refused = refusal(answer.value())) return CommandError(*refused);
  return Nothing{};
}

// Can be called twice: after the reset, the test above `send` returns at once.
void DiscordIpc::close() {
  if (!fd_) return;
  (void)send(DiscordOpcode::close, shell::Json::object());
  fd_.reset();
}

Result<Nothing> DiscordIpc::send(DiscordOpcode opcode, const shell::Json& body) {
  // Invalid UTF-8 is replaced; by default `dump` would throw on it.
  const auto json = body.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  std::string frame;
  append_little_endian(frame, static_cast<std::uint32_t>(opcode));
  // Counts the JSON's bytes without the 8 of the header: a body of `{}` has length 2 and makes a
  // frame of 10 bytes.
  append_little_endian(frame, static_cast<std::uint32_t>(json.size()));
  frame += json;
  std::string_view rest = frame;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error; otherwise SIGPIPE could end the
    // whole process. A partial send continues with the rest.
    const auto sent = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return CommandError(platform::system_error_text(errno));
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Nothing{};
}

Result<DiscordFrame> DiscordIpc::receive() {
  while (true) {
    unsigned char header[8];
    auto got = read_exactly(fd_.get(), reinterpret_cast<char*>(header), sizeof(header));
    if (!got.ok()) return got.error();
    const auto opcode = static_cast<DiscordOpcode>(little_endian(header));
    const auto length = little_endian(header + 4);
    // Tested before the allocation, because the length is whatever the peer wrote.
    if (length > max_frame_bytes) return CommandError("oversized frame from the Discord client");
    std::string json(length, '\0');
    got = read_exactly(fd_.get(), json.data(), length);
    if (!got.ok()) return got.error();
    auto body = shell::parse_json(json);
    if (body.is_discarded()) return CommandError("unreadable frame from the Discord client");
    // Echoes the ping's body and keeps waiting, so callers get the answer they asked for even when
    // a ping comes first.
    if (opcode == DiscordOpcode::ping) {
      auto sent = send(DiscordOpcode::pong, body);
      if (!sent.ok()) return sent.error();
      continue;
    }
    return DiscordFrame{opcode, std::move(body)};
  }
}

}  // namespace velmiran

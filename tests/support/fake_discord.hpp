#pragma once

// A stand-in for the Discord desktop client's local presence socket, on a Unix socket
// "discord-ipc-0" in a folder the test chooses: it records every frame it receives, answers the
// handshake with "READY" (or refuses it) and every command with its echo (or an "ERROR" event),
// and can drop its connection as a client that quits does.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/json.hpp"

namespace testing_support {

struct FakeDiscordBehaviour {
  std::string refuse_handshake;  // not empty: answered with a close frame and this message
  bool fail_commands = false;    // answered with an "ERROR" event
};

class FakeDiscord {
 public:
  struct Frame {
    std::uint32_t opcode;
    shell::Json body;
  };
  using Behaviour = FakeDiscordBehaviour;
  explicit FakeDiscord(const std::filesystem::path& folder, Behaviour behaviour = {})
      : path_(folder / "discord-ipc-0"), behaviour_(std::move(behaviour)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("fake Discord cannot listen at " + path_.string());
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscord() {
    ::shutdown(listener_, SHUT_RDWR);
    drop_connection();
    thread_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }

  // Closes the current connection, as a client that quits.
  void drop_connection() {
    std::lock_guard lock(mutex_);
    if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
  }

  // Waits up to `timeout` until `count` frames have arrived; answers them all.
  std::vector<Frame> frames(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    return frames_;
  }

 private:
  static bool read_exactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
      const auto got = ::read(fd, data, size);
      if (got <= 0) return false;
      data += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  static void write_frame(int fd, std::uint32_t opcode, const shell::Json& body) {
    const auto json = body.dump();
    std::string frame(8, '\0');
    const std::uint32_t header[2] = {opcode, static_cast<std::uint32_t>(json.size())};
    std::memcpy(frame.data(), header, sizeof(header));  // little-endian host
    frame += json;
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  shell::Json answer_to(const Frame& frame) const {
    if (frame.opcode == 0) {
      return {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}};
    }
    if (behaviour_.fail_commands) {
      return {{"cmd", frame.body.value("cmd", "")},
              {"evt", "ERROR"},
              {"nonce", frame.body.value("nonce", "")},
              {"data", {{"code", 4000}, {"message", "commande refusée"}}}};
    }
    return {{"cmd", frame.body.value("cmd", "")},
            {"evt", nullptr},
            {"nonce", frame.body.value("nonce", "")},
            {"data", frame.body.value("args", shell::Json::object())}};
  }

  void serve_connection(int peer) {
    while (true) {
      std::uint32_t header[2];
      if (!read_exactly(peer, reinterpret_cast<char*>(header), sizeof(header))) return;
      std::string json(header[1], '\0');
      if (!read_exactly(peer, json.data(), json.size())) return;
      const Frame frame{header[0], shell::Json::parse(json, nullptr, false)};
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
      }
      if (frame.opcode == 2) return;
      if (frame.opcode == 0 && !behaviour_.refuse_handshake.empty()) {
        write_frame(peer, 2, {{"code", 4000}, {"message", behaviour_.refuse_handshake}});
        return;
      }
      write_frame(peer, 1, answer_to(frame));
    }
  }

  void serve() {
    while (true) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      {
        std::lock_guard lock(mutex_);
        peer_ = peer;
      }
      serve_connection(peer);
      std::lock_guard lock(mutex_);
      ::close(peer);
      peer_ = -1;
    }
  }

  std::filesystem::path path_;
  Behaviour behaviour_;
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  int peer_ = -1;
  std::thread thread_;
};

}  // namespace testing_support

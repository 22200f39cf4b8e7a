#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/json.hpp"

namespace shell {

using Bytes = std::vector<std::uint8_t>;

// The body of an invoke: JSON ("application/json") or raw bytes ("application/octet-stream").
using Body = std::variant<Json, Bytes>;

// The one-shot answer to a page's pending call. Thread-safe; the first answer wins. A reply that
// is dropped unanswered (a handler that threw or forgot) rejects, so no call hangs forever.
class Reply {
 public:
  // Receives the HTTP-like outcome: true with the encoded value, false with the encoded error.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(const Json& value);
  void reject(const Json& error);
  bool answered() const { return answered_; }

 private:
  void answer(bool ok, std::string json);

  Sink sink_;
  std::atomic<bool> answered_{false};
};

struct Invoke {
  std::string command;
  Body body;
  std::string window;  // label of the calling window
  std::shared_ptr<Reply> reply;
};

struct EncodedJson {
  std::string json;
  std::string error;  // the encoder's message when the value cannot be encoded (invalid UTF-8)
  bool ok() const { return error.empty(); }
};
EncodedJson encode_json(const Json& value);

}  // namespace shell

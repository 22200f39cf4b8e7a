#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_server/http.hpp"

namespace velmiran {

using SteadyTime = std::chrono::steady_clock::time_point;

// One upstream GET through libcurl, read step by step with a deadline on each step. Redirects
// are not followed and nothing is ever traced, so the Authorization value is seen by no log.
// One thread at a time.
class UpstreamTransfer {
 public:
  struct Request {
    std::string url;
    std::string bearer_token;
    std::optional<std::string> range;  // value of the Range header
    std::chrono::milliseconds connect_timeout;
  };

  enum class Step { ready, timeout, failed };

  struct Chunk {
    enum class Kind { data, end, timeout, failed } kind;
    std::string bytes;  // data
  };

  explicit UpstreamTransfer(const Request& request);
  ~UpstreamTransfer();
  UpstreamTransfer(const UpstreamTransfer&) = delete;
  UpstreamTransfer& operator=(const UpstreamTransfer&) = delete;

  // Waits for the response's head until `deadline`.
  Step wait_head(SteadyTime deadline);
  int status() const { return status_; }
  // The first header of that name in the final response (letter case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
  // The next piece of the body, waited for until `deadline`.
  Chunk next_chunk(SteadyTime deadline);
  // Why the transfer failed: "délai dépassé", "connexion impossible", "réception interrompue"
  // or "échec réseau", then the library's own text in brackets.
  std::string failure_text() const;

 private:
  struct Handles;
  bool pump(SteadyTime deadline, bool (UpstreamTransfer::*until)() const);
  bool head_done() const { return head_done_ || done_; }
  bool has_bytes() const { return !pending_.empty() || done_; }
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

  std::unique_ptr<Handles> handles_;
  HttpHeaders headers_;
  int status_ = 0;
  bool head_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  int result_ = 0;  // CURLcode once done_
  std::string pending_;
  std::string error_buffer_;
};

}  // namespace velmiran

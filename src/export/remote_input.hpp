#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/result.hpp"

namespace httplib {
class Server;
}

// A remote video that needs a bearer token, served to FFmpeg at a loopback address: the token
// then never appears on FFmpeg's command line (which other local users can read in /proc).
namespace velmiran {

class LoopbackForward {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Listens on 127.0.0.1 at a random port and path; each GET there is fetched from `url` with
  // "Authorization: Bearer <token>", its Range header passed on.
  static Result<std::unique_ptr<LoopbackForward>> start(std::string url, std::string token);
  explicit LoopbackForward(Key);  // through start() only
  ~LoopbackForward();

  const std::string& local_url() const { return local_url_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::string local_url_;
};

// FFmpeg's input options for `video`: with a token, the reconnection options and the loopback
// address of `forward` in place of the remote one; otherwise "-i" and the local video.
std::vector<std::string> remote_input_args(const std::string& video,
                                           const LoopbackForward* forward);

}  // namespace velmiran

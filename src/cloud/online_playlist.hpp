#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/media.hpp"
#include "commands/result.hpp"

// One playlist of a cloud bundle that FFmpeg reads through the loopback relay, which adds the
// bearer token to every request: neither the token nor the service's address ever appears on
// FFmpeg's command line. The relay session, and with it the address, ends with this.
namespace velmiran {

struct RelaySession;

class OnlinePlaylist {
  struct Key {
    explicit Key() = default;
  };

 public:
  // `url` names a playlist file (".m3u8") of the service; its segments are read beside it.
  static Result<std::unique_ptr<OnlinePlaylist>> open(const CloudMediaRelay& relay,
                                                      const std::string& url,
                                                      const std::string& token);
  OnlinePlaylist(Key, std::shared_ptr<RelaySession> session, std::string address);
  ~OnlinePlaylist();

  // The relay's address of the playlist, for FFmpeg's "-i".
  const std::string& address() const { return address_; }

 private:
  std::shared_ptr<RelaySession> session_;
  std::string address_;
};

// FFmpeg's options before an input it reads over HTTP: a bounded wait for each read, and a
// dropped connection taken up again.
std::vector<std::string> http_input_options();

}  // namespace velmiran

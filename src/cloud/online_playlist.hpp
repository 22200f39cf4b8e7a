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
  // `url` names a playlist file (".m3u8") of the cloud service, the one host its token may go to;
  // its segments are read beside it.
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

// FFmpeg's arguments for one input: "-i" and a local media file (`check_local_media` let it
// through), or with `online` the network options and the relay address `input`.
std::vector<std::string> ffmpeg_input_arguments(const std::string& input, bool online);

}  // namespace velmiran

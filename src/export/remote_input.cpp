/*
 * Gives FFmpeg a local HTTP address for a remote video that needs a token. Each request to the
 * local server opens its own upstream transfer, whose status, selected headers and body are passed
 * back as they arrive. The server runs on its own thread for as long as the LoopbackForward lives,
 * so that object must outlast the FFmpeg run that reads from it.
 */
#include "export/remote_input.hpp"

#include <httplib.h>

#include <chrono>

#include "audio_bridge/relay/upstream.hpp"
#include "cloud/online_playlist.hpp"
#include "ffmpeg/media_input.hpp"
#include "platform/private_temp.hpp"

namespace velmiran {
namespace {

constexpr auto step_timeout = std::chrono::seconds(15);

void forward(const std::string& url, const std::string& token, const httplib::Request& request,
             httplib::Response& response) {
  UpstreamTransfer::Request upstream{url, token, std::nullopt, std::chrono::seconds(8)};
  if (request.has_header("Range")) upstream.range = request.get_header_value("Range");
  // Shared because httplib calls the content provider after this handler has returned.
  auto transfer = std::make_shared<UpstreamTransfer>(upstream);
  if (transfer->wait_head(std::chrono::steady_clock::now() + step_timeout) !=
      UpstreamTransfer::Step::ready) {
    response.status = 502;
    return;
  }
  // Upstream's status is passed on as it is, so a 206 or a 404 reaches FFmpeg unchanged.
  response.status = transfer->status();
  for (const char* name : {"Content-Range", "Accept-Ranges"}) {
    if (const auto* value = transfer->header(name)) response.set_header(name, *value);
  }
  const auto* type = transfer->header("Content-Type");
  const std::string content_type = type ? *type : "application/octet-stream";
  const auto pump = [transfer](std::size_t, httplib::DataSink& sink) {
    const auto chunk = transfer->next_chunk(std::chrono::steady_clock::now() + step_timeout);
    if (chunk.kind == UpstreamTransfer::Chunk::Kind::data) {
      return sink.write(chunk.bytes.data(), chunk.bytes.size());
    }
    // Returning false makes httplib abort the response, so a timeout or failure upstream does not
    // look like a normal end of the body.
    if (chunk.kind == UpstreamTransfer::Chunk::Kind::end) sink.done();
    return chunk.kind == UpstreamTransfer::Chunk::Kind::end;
  };
  const auto* length = transfer->header("Content-Length");
  // A known length is declared to the client; otherwise the body goes out in chunks. The pump
  // ignores the offset because upstream delivers the bytes in order.
  if (length) {
    response.set_content_provider(std::stoull(*length), content_type,
                                  [pump](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return pump(offset, sink);
                                  });
  } else {
    response.set_chunked_content_provider(content_type, pump);
  }
}

}  // namespace

Result<std::unique_ptr<LoopbackForward>> LoopbackForward::start(std::string url,
                                                                std::string token) {
  auto forwarder = std::make_unique<LoopbackForward>(Key{});
  forwarder->server_ = std::make_unique<httplib::Server>();
  const std::string path = "/" + platform::random_alphanumeric(32);
  forwarder->server_->Get(path, [url = std::move(url), token = std::move(token)](
                                    const httplib::Request& request, httplib::Response& response) {
    forward(url, token, request, response);
  });
  // Binding before the thread starts makes the port known for the address and lets a failure be
  // returned from here.
  const int port = forwarder->server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return "ffmpeg spawn: relais local indisponible";
  forwarder->local_url_ = "http://127.0.0.1:" + std::to_string(port) + path;
  forwarder->listener_ =
      std::thread([server = forwarder->server_.get()] { server->listen_after_bind(); });
  // stop() only ends a server that already runs.
  while (!forwarder->server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return forwarder;
}

LoopbackForward::LoopbackForward(Key) {}

LoopbackForward::~LoopbackForward() {
  // listen_after_bind() blocks the listener thread until stop(), so the join must follow it, and
  // both must precede the server's destruction.
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::vector<std::string> remote_input_args(const std::string& video,
                                           const LoopbackForward* forward) {
  // With a forwarder, `video` is ignored, since the remote address was already given to start().
  if (!forward) return {"-i", ffmpeg_file_input(video)};
  auto arguments = http_input_options();
  arguments.insert(arguments.end(), {"-i", forward->local_url()});
  return arguments;
}

}  // namespace velmiran

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "platform/transfer_limits.hpp"

// The updater's HTTP requests: one GET per call, a new connection each time, under the
// updater's connection and stall limits.
namespace velmiran {

struct UpdaterHttp {
  std::string user_agent = "velmiran-updater";
  // Certificates trusted in place of the system's (tests only); empty: the system's.
  std::filesystem::path ca_file;
  // A feed is a few hundred bytes: a host that holds it back is given up soon.
  platform::TransferLimits limits{.connect = std::chrono::seconds(15),
                                  .stall = std::chrono::seconds(20)};
};

struct HttpAnswer {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // a plain unsigned decimal Content-Length
};

// Called once the response's head has arrived, then once per body chunk as the client
// receives it; a false return stops the transfer with `stop_text`.
struct HttpHandlers {
  std::function<bool(const HttpAnswer&)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

// GET `url` with "Accept: `accept`". Errors: "Requête vers <url> impossible : <reason>" (the
// reason in the user's words), or the handlers' own text set through `stop_text`.
Result<HttpAnswer> http_get(const std::string& url, std::string_view accept,
                            const UpdaterHttp& http, const HttpHandlers& handlers,
                            std::string& stop_text);

// A Content-Length value read as the updater reads it: printable ASCII or tabs only, an
// unsigned 64-bit decimal with at most one leading "+"; anything else gives nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace velmiran

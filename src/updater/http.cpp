/*
 * Performs one GET with curl and hands the answer to the caller's handlers as it arrives. http_get
 * sets up the handle, then blocks while curl calls on_header for header lines and on_body for
 * pieces of the body; both work on one Exchange. The status and length reach on_head before the
 * first chunk goes to on_chunk. Either handler can stop the transfer by returning false, and
 * http_get then answers stop_text, read after the transfer so that a handler may fill it in.
 */
#include "updater/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "platform/http_request.hpp"

namespace velmiran {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void init_curl_once() {
  // A local static is initialised once even when threads race, which gives curl its global setup
  // before the first handle is made here.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Exchange {
  CURL* easy;
  const HttpHandlers& handlers;
  HttpAnswer answer;
  bool head_seen = false;
  bool stopped = false;

  bool finish_head() {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    head_seen = true;
    if (handlers.on_head && !handlers.on_head(answer)) stopped = true;
    return !stopped;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange.answer.content_length.reset();  // a new response (after a redirect or a 1xx)
    return line.size();
  }
  if (const auto colon = line.find(':');
      colon != std::string_view::npos && same_letters(line.substr(0, colon), "content-length")) {
    exchange.answer.content_length = parse_content_length(trimmed(line.substr(colon + 1)));
  }
  // A blank line ends a head. A 302 or 100 is passed over, whereas 200, 404 and 304 go to the
  // handler; returning 0 makes curl abort, since it expects the full line size.
  if (trimmed(line).empty()) {
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    // Redirects and interim answers are followed by curl; only the final head counts.
    const bool final_head =
        !(status >= 100 && status < 200) && !(status >= 300 && status < 400 && status != 304);
    if (final_head && !exchange.finish_head()) return 0;
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view chunk(data, size * count);
  // A 3xx that curl does not follow, say one without a Location, was passed over by on_header, so
  // its head is reported here with the first piece.
  if (!exchange.head_seen && !exchange.finish_head()) return 0;
  if (exchange.handlers.on_chunk && !exchange.handlers.on_chunk(chunk)) {
    exchange.stopped = true;
    return 0;
  }
  return chunk.size();
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (const char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  // The whole value must be one number: "+42" gives 42, while "12, 12" and a number beyond 64 bits
  // give nothing.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

Result<HttpAnswer> http_get(const std::string& url, std::string_view accept,
                            const UpdaterHttp& http, const HttpHandlers& handlers,
                            std::string& stop_text) {
  init_curl_once();
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return CommandError("Client HTTP indisponible");
  const auto accept_header = "Accept: " + std::string(accept);
  // curl keeps a pointer to this list, not a copy, so it has to live until the transfer is over.
  Headers headers(curl_slist_append(nullptr, accept_header.c_str()), &curl_slist_free_all);
  char error_buffer[CURL_ERROR_SIZE] = {};
  Exchange exchange{easy.get(), handlers, {}};
  CURL* handle = easy.get();
  platform::aim_curl(handle, url, error_buffer);
  platform::limit_transfer(handle, http.limits);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, http.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 64L * 1024);
  if (!http.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, http.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  const CURLcode code = curl_easy_perform(handle);
  // Tested before code, because a handler's refusal also makes curl_easy_perform fail and would
  // otherwise be reported as a transfer failure.
  if (exchange.stopped) return CommandError(stop_text);
  if (code != CURLE_OK) {
    return CommandError(
        platform::request_failure(url, platform::transfer_failure_text(handle, code, http.limits)));
  }
  // Covers an unfollowed 3xx with no body at all; on_head may still refuse, hence the second test
  // of stopped.
  if (!exchange.head_seen) exchange.finish_head();
  if (exchange.stopped) return CommandError(stop_text);
  return exchange.answer;
}

}  // namespace velmiran

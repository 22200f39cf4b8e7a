#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/result.hpp"
#include "platform/transfer_limits.hpp"

// Plain HTTP requests through libcurl, one connection each, for the native services that talk
// to the download host, the cloud service and local helper servers. Blocking; any thread.
namespace velmiran::platform {

// A file sent as one part of a multipart form, read in pieces as the request goes out. The part
// declares its length, so the request carries a Content-Length.
struct StreamedFilePart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::uint64_t size = 0;
  // Fills at most `capacity` bytes of `buffer`: the count read, 0 at the end, -1 on a failure.
  std::function<long(char* buffer, std::size_t capacity)> read;
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> texts;  // sent first, in order
  std::optional<StreamedFilePart> file;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // "application/x-www-form-urlencoded" fields, in order; a POST body when not empty.
  std::vector<std::pair<std::string, std::string>> form;
  std::optional<MultipartForm> multipart;
  std::chrono::milliseconds time_limit{0};  // the whole request; 0 = none
  TransferLimits limits;                    // connection and stall (`time_limit` for the whole)
  int max_redirects = 10;                   // 0 = redirects are not followed
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// Sends the request and reads the whole answer, whatever its status. The error text names the
// failure in the user's words: "Requête vers <url> impossible : <why>" (`transfer_failure_text`),
// "Adresse inutilisable : <url>" when the address is unusable.
Result<HttpAnswer> send_http(const HttpRequest& request);

// "Requête vers <url> impossible : <reason>", as every request of the program reports a failure.
std::string request_failure(const std::string& url, const std::string& reason);

// "500 Internal Server Error"; a code without a standard phrase gives "<code> <unknown status
// code>".
std::string status_with_reason(long status);

// Whether `url` is an https address (the scheme in any case).
bool is_https_url(std::string_view url);

// Points `handle` at `url` over http or https only, redirects included (at most
// `max_redirects`, none at 0; from an https address only to https ones), without signals,
// libcurl's error text going to `error_buffer` (CURL_ERROR_SIZE bytes, alive as long as the
// transfer). An address of the test build's download host stand-in trusts its certificates.
void aim_curl(CURL* handle, const std::string& url, char* error_buffer, long max_redirects = 10);

// libcurl's global set-up, once per process, before any handle is made.
void init_curl_once();

// The standard reason phrase of `status`, empty when it has none.
std::string_view reason_phrase(long status);

}  // namespace velmiran::platform

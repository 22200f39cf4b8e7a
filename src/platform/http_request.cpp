/*
 * Runs one blocking libcurl transfer per call and returns the status and body, or a French error
 * text. `send_http` makes a handle, lets `aim_curl` set address, protocols, certificates and
 * redirects, applies the limits, attaches a body and performs the transfer. libcurl keeps pointers
 * to the header list, the form body, the error buffer and the streamed file, so these have to
 * outlive `curl_easy_perform`.
 */
#include "platform/http_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/download_origin.hpp"

namespace velmiran::platform {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

// libcurl calls this once per piece received; returning any count other than the one offered would
// make it abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A negative count from `read` becomes libcurl's abort code, so a file that fails midway ends the
// request instead of passing for a shorter one.
std::size_t read_file_part(char* buffer, std::size_t size, std::size_t count, void* user) {
  const auto& part = *static_cast<const StreamedFilePart*>(user);
  const long got = part.read(buffer, size * count);
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(got);
}

// Fields a = "x y" and b = "" give "a=x%20y&b=": a space is escaped as %20, not "+", and an empty
// value keeps its "=".
std::string url_encoded_form(CURL* easy,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    for (const auto* text : {&name, &value}) {
      std::unique_ptr<char, decltype(&curl_free)> escaped(
          curl_easy_escape(easy, text->data(), static_cast<int>(text->size())), &curl_free);
      if (escaped) body += escaped.get();
      // The two strings are told apart by address, so the "=" follows the name even when name and
      // value hold the same text.
      if (text == &name) body += '=';
    }
  }
  return body;
}

// libcurl copies the names, texts and types, but for the file it keeps only the callback and a
// pointer into `form`. `form` must therefore stay alive and in place until the transfer ends.
Mime multipart_body(CURL* easy, const MultipartForm& form) {
  Mime mime(curl_mime_init(easy), &curl_mime_free);
  for (const auto& [name, value] : form.texts) {
    auto* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  if (const auto& file = form.file) {
    auto* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, file->name.c_str());
    curl_mime_filename(part, file->file_name.c_str());
    curl_mime_type(part, file->content_type.c_str());
    curl_mime_data_cb(part, static_cast<curl_off_t>(file->size), read_file_part, nullptr, nullptr,
                      const_cast<StreamedFilePart*>(&*file));
  }
  return mime;
}

std::string unusable_address(const std::string& url) {
  return "Adresse inutilisable : " + url;
}

}  // namespace

std::string request_failure(const std::string& url, const std::string& reason) {
  return "Requête vers " + url + " impossible : " + reason;
}

void init_curl_once() {
  // The static's initialiser runs once; threads arriving meanwhile wait for it to finish.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

Result<HttpAnswer> send_http(const HttpRequest& request) {
  init_curl_once();
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return unusable_address(request.url);
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpAnswer answer;
  Headers headers(nullptr, &curl_slist_free_all);
  for (const auto& header : request.headers) {
    // `curl_slist_append` normally returns the same head it was given. Releasing it first keeps
    // `reset` from freeing the list it is about to hold.
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  // An empty "Expect:" keeps curl from waiting for "100 Continue" before a large body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  CURL* handle = easy.get();
  aim_curl(handle, request.url, error_buffer, request.max_redirects);
  auto limits = request.limits;
  // `time_limit` replaces whatever `limits.whole` held. The same copy later serves the failure
  // text, so both speak of the limits really applied.
  limits.whole = request.time_limit;
  limit_transfer(handle, limits);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  // `CURLOPT_POSTFIELDS` does not copy its data, so the body is declared out here to live until
  // the transfer is over.
  std::string form_body;
  Mime mime(nullptr, &curl_mime_free);
  // A multipart form wins over `form` when both are filled. Either one switches libcurl to POST,
  // even with `method` left at "GET".
  if (request.multipart) {
    mime = multipart_body(handle, *request.multipart);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
  } else if (!request.form.empty()) {
    form_body = url_encoded_form(handle, request.form);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form_body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(form_body.size()));
  }
  // This changes only the method word sent; a body set above still goes out, so "PUT" with fields
  // sends them under PUT.
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST" && request.form.empty() && !request.multipart) {
    // Without fields libcurl would send a GET; the empty string makes it a POST with a body of
    // zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  }
  const CURLcode code = curl_easy_perform(handle);
  // A scheme outside the list given in `aim_curl` also ends here, as an unsupported protocol.
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return unusable_address(request.url);
  }
  if (code != CURLE_OK)
    return request_failure(request.url, transfer_failure_text(handle, code, limits));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

std::string status_with_reason(long status) {
  const auto phrase = reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  // The size is checked first because `std::equal` reads as many characters of `url` as `scheme`
  // has.
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
           // Only the character from `url` is lowered, as `scheme` is already in lower case. The
           // cast matters because `std::tolower` is undefined for negative values, which bytes
           // above 127 can be in a plain `char`.
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

void aim_curl(CURL* handle, const std::string& url, char* error_buffer, long max_redirects) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not suit requests made from
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // What began over https never goes on in clear text.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, is_https_url(url) ? "https" : "http,https");
  // Any other address keeps libcurl's default certificates. The path is copied by libcurl, so
  // `certificates` may end with this block.
  if (const auto certificates = download_host_ca_file(url)) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, certificates->c_str());
  }
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
}

// Reason phrases of HTTP/1.1 (RFC 9110); HTTP/2 responses carry none of their own.
std::string_view reason_phrase(long status) {
  static constexpr std::pair<long, std::string_view> phrases[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {426, "Upgrade Required"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  // Only exact codes match: 418 is not in the table and gives an empty phrase, which
  // `status_with_reason` replaces with its own wording.
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return phrase;
  }
  return "";
}
}  // namespace velmiran::platform

/*
 * Reads HTTP/1.x request heads from a socket and writes the answers back. next_request gathers
 * bytes in buffer_ until a blank line ends the head, then parses it; bytes after the head stay in
 * the buffer for the next call. send writes the status line, headers and body, and its result
 * tells the caller whether the same connection may carry another request. Heads that are too long,
 * too slow or malformed are answered here through refuse, after which next_request returns
 * nothing.
 */
#include "media_server/http.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace velmiran {
namespace {

constexpr std::size_t max_head_bytes = 64 * 1024;

// Names of different length are unequal, because the four-iterator std::equal compares lengths
// too. Only A to Z are folded, so the locale has no influence.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The first match wins when a name is repeated. The pointer refers into `headers` and is invalid
// once that list changes.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Blanks before a field value are dropped. The Host value keeps those after it: it is compared
// byte for byte, and a padded Host does not name this server.
std::string_view field_value(std::string_view name, std::string_view raw) {
  // A value of blanks alone gives npos, which std::min turns into the full size, so the result is
  // empty instead of substr throwing.
  const auto value = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
  const bool host = std::ranges::equal(name, std::string_view("host"), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return host ? value : trim_blanks(value);
}

// "METHOD SP target SP HTTP/1.x", then "name: value" lines; nothing when malformed.
std::optional<HttpRequest> parse_head(std::string_view head) {
  HttpRequest request;
  auto line_end = head.find("\r\n");
  const auto line = head.substr(0, line_end);
  // The line is cut at its first and last space, so "GET /a b HTTP/1.1" yields the target "/a b".
  // With fewer than two spaces both searches meet at the same place and the head is refused.
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, last_space - first_space - 1);
  request.version = line.substr(last_space + 1);
  if (request.method.empty() || request.target.empty() || !request.version.starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  // `head` comes without its closing blank line, so the last field has no line break after it:
  // line_end becomes npos, substr takes the rest, and the loop ends.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const auto field = head.substr(start, line_end - start);
    const auto colon = field.find(':');
    // An empty name or a blank before the colon makes the whole head malformed. This also refuses
    // continuation lines, which start with a blank.
    if (colon == 0 || colon == std::string_view::npos ||
        field.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
      return std::nullopt;
    }
    const auto name = field.substr(0, colon);
    request.headers.emplace_back(name, field_value(name, field.substr(colon + 1)));
  }
  return request;
}

// Whether the connection can carry another request after this one.
bool keeps_alive(const HttpRequest& request) {
  // Only the exact text "HTTP/1.1" keeps the connection; refuse relies on this by passing
  // "HTTP/1.0".
  if (request.version != "HTTP/1.1") return false;
  if (const auto* connection = request.header("Connection")) {
    std::string lower = *connection;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("close") != std::string::npos) return false;
  }
  // A request body is never read, so the stream cannot be trusted beyond it.
  const auto* length = request.header("Content-Length");
  return request.header("Transfer-Encoding") == nullptr && (!length || *length == "0");
}

bool has_body(const HttpRequest& request, int status) {
  return request.method != "HEAD" && status != 304 && status >= 200;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

void HttpResponse::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

const std::string* HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

HttpResponse empty_response(int status) {
  return HttpResponse{.status = status};
}

// Accepts space to tilde plus tab. Empty text passes, so callers must check for emptiness
// themselves.
bool is_visible_ascii(std::string_view text) {
  for (const unsigned char c : text) {
    if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
  }
  return true;
}

std::optional<HttpRequest> HttpConnection::next_request() {
  // Fixed once for the whole head, so a client that sends a byte at a time cannot extend it. The
  // wait for a first byte on an idle connection counts too.
  const auto deadline = std::chrono::steady_clock::now() + head_deadline_;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // Checked only while the end of the head has not been found. At exactly 65536 bytes one more
    // read is allowed; at 65537 the answer is 431.
    if (buffer_.size() > max_head_bytes) {
      refuse(431);
      return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{.fd = socket_, .events = POLLIN, .revents = 0};
    // The cast to milliseconds truncates, so with less than 1 ms left the poll is skipped and the
    // case counts as a timeout.
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (!buffer_.empty()) refuse(408);  // a head begun but not finished in time
      return std::nullopt;
    }
    char chunk[8192];
    const auto received = recv(socket_, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    // Zero means the peer closed its side, a negative value that the read failed; either way no
    // answer is sent.
    if (received <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(received));
  }
  auto request = parse_head(std::string_view(buffer_).substr(0, end));
  // Must follow the parse, which reads a view into buffer_. The 4 covers the blank line's
  // "\r\n\r\n"; whatever comes after it begins the next request.
  buffer_.erase(0, end + 4);
  if (!request) refuse(400);
  return request;
}

// Returns true only if everything was sent and the connection can be reused; false also covers a
// finished answer that must be followed by a close.
bool HttpConnection::send(const HttpRequest& request, const HttpResponse& response) {
  const bool alive = keeps_alive(request) && !response.stream_until_close;
  const bool body = has_body(request, response.status);
  const auto length = response.stream ? response.stream_length : response.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += reason_phrase(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // A HEAD answer still states the length its body would have. An answer streamed until close has
  // no known length, so closing the connection marks its end.
  if (response.status != 304 && !response.stream_until_close)
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!alive) head += "Connection: close\r\n";
  head += "\r\n";
  // Tells the kernel that body bytes follow, so the head can share a packet with them. It must be
  // false without a body, or the head could be held back waiting for more.
  const bool more = body && (length > 0 || response.stream_until_close);
  if (!send_all(head, more)) return false;
  if (more) {
    const bool sent =
        response.stream
            ? response.stream([this](std::string_view bytes) { return send_all(bytes, false); })
            : send_all(response.body, false);
    // The head has already promised a length, so after a broken body the client could not tell
    // where the next answer starts; the connection must not be reused.
    if (!sent) return false;
  }
  return alive;
}

bool HttpConnection::send_all(std::string_view bytes, bool more) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the process.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  while (!bytes.empty()) {
    const auto sent = ::send(socket_, bytes.data(), bytes.size(), flags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take only part of the bytes; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void HttpConnection::refuse(int status) {
  // Stands in for the request that could not be read. Its version makes send add "Connection:
  // close".
  const HttpRequest closing{.method = "GET", .target = "/", .version = "HTTP/1.0", .headers = {}};
  send(closing, empty_response(status));
}

}  // namespace velmiran

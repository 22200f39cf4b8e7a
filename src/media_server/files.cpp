/*
 * Serves files from disk over HTTP to requests whose path begins with the right token. The token
 * is compared first, then the rest of the path becomes an absolute file path that must name a
 * regular file; after that come the method, the date conditions and the Range header, in that
 * order. The body is not read on the way but handed over as a closure that keeps the file open and
 * reads it in blocks when called. A wrong token and a missing file get the same empty 404.
 */
#include "media_server/files.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>

#include "log/file.hpp"
#include "log/utf8.hpp"
#include "media_server/byte_ranges.hpp"
#include "media_server/media_types.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "shell/ipc.hpp"

namespace velmiran {
namespace {

constexpr std::size_t read_size = 64 * 1024;

// Compares every byte whatever the first difference, so the time says nothing about the token.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  // Whole components are compared, so "a..b" passes and "a/.." does not. A missing slash becomes
  // the end of the text, and `end + 1` then ends the loop.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The absolute file path after the token: percent-decoded (kept as received when the result is
// not UTF-8), leading slashes dropped, then rooted at "/". Nothing for an empty path, a NUL
// byte or a ".." component.
std::optional<std::string> file_path_after_token(std::string_view rest) {
  auto text = shell::percent_decode(rest);
  if (!log::is_valid_utf8(text)) text = rest;
  const auto first = text.find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  text.erase(0, first);
  // Checked on the decoded text, so "%2e%2e" counts as "..". A NUL would cut the path short once
  // it is passed on as a C string.
  if (text.find('\0') != std::string::npos || has_parent_component(text)) return std::nullopt;
  return "/" + text;
}

// The file, opened without blocking (a FIFO swapped in after the check cannot hang the request),
// with its attributes; the status to answer when that fails.
struct OpenedFile {
  platform::UniqueFd fd;
  struct stat attributes {};
  int failure_status = 0;
};

OpenedFile open_regular_file(const std::string& path) {
  OpenedFile file;
  file.fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // The attributes come from the open descriptor, so type, size and date belong to the very file
  // that is streamed, even if the path was replaced after the earlier stat.
  if (!file.fd || fstat(file.fd.get(), &file.attributes) != 0) {
    // Saved at once, as later calls may overwrite errno.
    const int error = errno;
    file.failure_status = error == ENOENT || error == EACCES || error == EPERM ? 404 : 500;
    if (file.failure_status == 500) {
      log::error("velmiran::media_server",
                 "[media-server] Failed to read file: " + platform::system_error_text(error));
    }
  } else if (!S_ISREG(file.attributes.st_mode)) {
    file.failure_status = 404;
  }
  return file;
}

// 412, 304, or 0 when the request goes on.
int precondition_status(const HttpRequest& request, std::time_t modified) {
  const auto date = [&](std::string_view name) -> std::optional<std::time_t> {
    const auto* value = request.header(name);
    return value ? parse_http_date(*value) : std::nullopt;
  };
  // Dates are compared in whole seconds; an equal date passes the first test and gives 304 in the
  // second. A missing header or unreadable date skips its test.
  if (const auto since = date("If-Unmodified-Since"); since && modified > *since) return 412;
  if (const auto since = date("If-Modified-Since"); since && modified <= *since) return 304;
  return 0;
}

void stream_bytes(HttpResponse& response, std::shared_ptr<platform::UniqueFd> fd,
                  std::uint64_t first, std::uint64_t length) {
  response.stream_length = length;
  // Called after file_response has returned, so it holds its own share of the descriptor. pread
  // takes an explicit offset and leaves the descriptor's position alone.
  response.stream = [fd = std::move(fd), first, length](const BodyWriter& write) {
    std::array<char, read_size> buffer;
    auto offset = static_cast<off_t>(first);
    for (auto left = length; left > 0;) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const auto got = pread(fd->get(), buffer.data(), wanted, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // read error, or the file shrank under us
      if (!write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
      offset += got;
      left -= static_cast<std::uint64_t>(got);
    }
    return true;
  };
}

HttpResponse range_refusal(std::uint64_t size, std::string body) {
  auto response = empty_response(416);
  response.set_header("Content-Range", "bytes */" + std::to_string(size));
  response.body = std::move(body);
  return response;
}

HttpResponse file_response(const HttpRequest& request, const std::string& path) {
  if (request.method != "GET" && request.method != "HEAD") {
    auto refused = empty_response(405);
    refused.set_header("Allow", "GET,HEAD");
    return refused;
  }
  auto file = open_regular_file(path);
  if (file.failure_status) return empty_response(file.failure_status);
  const auto modified = file.attributes.st_mtim.tv_sec;
  if (const auto status = precondition_status(request, modified)) return empty_response(status);
  const auto size = static_cast<std::uint64_t>(file.attributes.st_size);
  auto fd = std::make_shared<platform::UniqueFd>(std::move(file.fd));

  HttpResponse response;
  const auto* range = request.header("Range");
  // A Range value that fails the character test is ignored, and the whole file is sent as if the
  // header were absent.
  if (range && is_visible_ascii(*range)) {
    auto parsed = parse_range_header(*range, size);
    using Kind = RangeRequest::Kind;
    if (parsed.kind == Kind::none) {
      response =
          range_refusal(size, "No range found after parsing range header, please file an issue");
    } else if (parsed.kind != Kind::ranges) {
      response = range_refusal(size, "");
    } else if (parsed.ranges.size() > 1) {
      response = range_refusal(size, "Cannot serve multipart range requests");
    } else {
      // Both ends are inclusive: 0 to 99 of 1000 bytes streams 100 bytes under "bytes 0-99/1000".
      const auto [first, last] = parsed.ranges.front();
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                               std::to_string(last) + "/" + std::to_string(size));
      stream_bytes(response, std::move(fd), first, last - first + 1);
    }
  } else {
    stream_bytes(response, std::move(fd), 0, size);
  }
  // The 416 answers get these headers too; the early returns above do not pass here.
  response.set_header("Content-Type", std::string(content_type_for(path)));
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("Last-Modified", format_http_date(modified));
  return response;
}

}  // namespace

HttpResponse serve_token_file(std::string_view token, const HttpRequest& request,
                              std::string_view path) {
  if (!path.starts_with('/')) return empty_response(404);
  const auto slash = path.find('/', 1);
  // For the token "abc", "/abc/home/a.mp4" has its second slash at 4: the 3 characters between are
  // compared, and the rest keeps its leading slash.
  if (slash == std::string_view::npos || !same_token(path.substr(1, slash - 1), token)) {
    return empty_response(404);
  }
  const auto file_path = file_path_after_token(path.substr(slash));
  struct stat attributes {};
  // A folder, FIFO or device is turned away before it is opened. The method is tested only later,
  // so a POST with a wrong token gets 404, not 405.
  if (!file_path || stat(file_path->c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
    return empty_response(404);
  }
  return file_response(request, *file_path);
}

std::string format_http_date(std::time_t time) {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  // Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT"; the fixed tables keep the names English whatever
  // the locale.
  gmtime_r(&time, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

std::optional<std::time_t> parse_http_date(const std::string& text) {
  const auto time = curl_getdate(text.c_str(), nullptr);
  // curl_getdate returns -1 for text it cannot read, so dates before 1970 are dropped along with
  // it.
  if (time < 0) return std::nullopt;
  return time;
}

}  // namespace velmiran

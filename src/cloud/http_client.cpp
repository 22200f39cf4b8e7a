/*
 * Runs one HTTP request through libcurl and turns its end into a response or a failure text.
 * `send_cloud_request` configures a fresh handle, then blocks in `curl_easy_perform`, which calls
 * back on the same thread to pull the request body, store or drop the answer and poll the cancel
 * flag. The state those callbacks share lives on that function's stack. The small text helpers at
 * the end prepare addresses and diagnostics for callers.
 */
#include "cloud/http_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/http_request.hpp"
#include "platform/system_error_text.hpp"
#include "platform/write_all.hpp"

namespace velmiran {
namespace {

constexpr std::size_t body_chunk_bytes = 8192;
constexpr std::size_t upload_buffer_bytes = 512 * 1024;

struct EasyDelete {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDelete {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The request body as curl pulls it, from memory or from the file.
struct BodySource {
  const CloudRequest& request;
  // Bytes already given to curl, from 0 up to the body's size.
  std::size_t memory_offset = 0;
  // Kept aside because curl itself only learns that the callback aborted.
  std::optional<std::string> read_failure;

  static std::size_t pull(char* buffer, std::size_t size, std::size_t count, void* self) {
    return static_cast<BodySource*>(self)->next(buffer, size * count);
  }

  // Returning 0 tells curl the body has ended. A file body wins when both kinds are set; `body` is
  // read unchecked, as the callback is installed only when one of them exists.
  std::size_t next(char* buffer, std::size_t room) {
    if (request.file_body) return next_from_file(*request.file_body, buffer, room);
    const auto& bytes = *request.body;
    const auto take = std::min(room, bytes.size() - memory_offset);
    std::memcpy(buffer, bytes.data() + memory_offset, take);
    memory_offset += take;
    return take;
  }

  // Fills curl's buffer with whole 8 KiB chunks (each reported on its own), so the transfer
  // goes out in large writes.
  std::size_t next_from_file(const FileBody& file, char* buffer, std::size_t room) {
    std::size_t filled = 0;
    // With room for 20000 bytes and full reads, two chunks give 16384 and the 3616 left are not
    // used. The second condition allows one smaller read when the whole room is under a chunk,
    // since returning 0 would end the body early.
    while (room - filled >= body_chunk_bytes || (filled == 0 && room > 0)) {
      const auto got = ::read(file.fd, buffer + filled, std::min(room - filled, body_chunk_bytes));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read_failure = "lecture du fichier : " + platform::system_error_text(errno);
        // Chunks read earlier in this call are dropped with the abort, although `on_chunk` has
        // already counted them.
        return CURL_READFUNC_ABORT;
      }
      if (got == 0) break;
      if (file.on_chunk) file.on_chunk(static_cast<std::size_t>(got));
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  }
};

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Claims every byte as consumed, because a smaller count would make curl fail the transfer.
std::size_t drop_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK.
int watch_cancel(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(flag);
  return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

CloudOutcome send_cloud_request(const CloudRequest& request) {
  platform::init_curl_once();
  std::unique_ptr<CURL, EasyDelete> easy{curl_easy_init()};
  if (!easy) return CloudFailure{"client HTTP indisponible"};
  auto* handle = easy.get();
  std::string error_buffer(CURL_ERROR_SIZE, '\0');
  curl_slist* list = nullptr;
  if (request.bearer_token) {
    list = curl_slist_append(list, ("Authorization: Bearer " + *request.bearer_token).c_str());
  }
  for (const auto& header : request.headers) list = curl_slist_append(list, header.c_str());
  // No "100-continue" round trip before a body.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, ListDelete> headers{list};

  BodySource source{request};
  // A POST or PUT without a body still counts, so that it announces a length of 0.
  const bool sends_body = request.body || request.file_body || request.method != "GET";
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
  // A redirect therefore comes back as a plain response, such as status 302, which
  // `is_success_status` rejects.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  // Keeps curl from using signals for time-outs, which would be unsound in a threaded program.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
  const platform::TransferLimits limits{.whole = request.timeout};
  platform::limit_transfer(handle, limits);
  if (sends_body) {
    static const std::string no_body;
    const std::uint64_t size = request.file_body ? request.file_body->size
                               : request.body    ? request.body->size()
                                                 : 0;
    if (!request.body && !request.file_body) {
      // An empty body from memory.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, no_body.c_str());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      // A header without a value removes the form type curl adds to POSTFIELDS. The list already
      // holds "Expect:", so appending keeps its head, the pointer that curl and `headers` hold.
      list = curl_slist_append(list, "Content-Type:");
    } else {
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, &BodySource::pull);
      curl_easy_setopt(handle, CURLOPT_READDATA, &source);
      curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(upload_buffer_bytes));
    }
  }
  // Replaces only the method word; the options above decide how the body is sent.
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  CloudResponse response;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, request.read_body ? &keep_body : &drop_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  if (request.cancel) {
    // curl calls the progress function only when this is switched off.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &watch_cancel);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, request.cancel);
  }
  const auto result = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  // Tested before the abort code, which a failed file read and a cancel share.
  if (source.read_failure) return CloudFailure{*source.read_failure, response.status};
  if (result == CURLE_ABORTED_BY_CALLBACK) return CloudFailure{"transfert annulé", response.status};
  // For example, a 413 sent before the upload is complete, followed by a dropped connection, is
  // returned as status 413.
  if (result != CURLE_OK && request.status_over_body && response.status != 0) {
    response.body.clear();
    return response;
  }
  if (result != CURLE_OK) {
    return CloudFailure{platform::transfer_failure_text(handle, result, limits), response.status};
  }
  return response;
}

bool is_success_status(long status) {
  return status >= 200 && status <= 299;
}

std::string trim_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// Text that is already encoded is encoded again: "%20" becomes "%2520".
std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up index `digits` correctly: 0xC3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Each turn takes a lead byte and its continuation bytes (10xxxxxx): one character of "éa" ends
  // at byte 2, not inside the "é".
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

void print_stdout_line(std::string_view line) {
  const std::string whole = std::string(line) + "\n";
  platform::write_all(STDOUT_FILENO, whole.data(), whole.size());
}

void print_stderr_line(std::string_view line) {
  const std::string whole = std::string(line) + "\n";
  platform::write_all(STDERR_FILENO, whole.data(), whole.size());
}

}  // namespace velmiran

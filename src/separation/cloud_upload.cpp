/*
 * Sends an audio file to a separation service with libcurl and turns the HTTP answers into a job
 * or a typed error. The upload parses the payload and opens the file before any request, then asks
 * for an upload address. The answer's status picks the route: a PUT followed by a finalising POST,
 * or a single multipart POST. Both routes read the file through the same UploadStream, which also
 * emits the progress events, and both run through `perform`, which reports transport failures and
 * leaves the status to its callers. Cancelling is separate and goes through the platform's HTTP
 * helper.
 */
#include "separation/cloud_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "log/utf8.hpp"
#include "platform/http_request.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "separation/curl_handles.hpp"
#include "separation/diagnostics.hpp"
#include "separation/json_text.hpp"
#include "shell/files.hpp"
#include "shell/json.hpp"

namespace velmiran {
namespace {

constexpr std::size_t upload_chunk_bytes = 8192;
constexpr long service_time_limit_s = 60;
constexpr long transfer_connect_limit_s = 30;
constexpr long transfer_base_limit_s = 900;
constexpr auto cancel_time_limit = std::chrono::seconds(30);
constexpr std::size_t preview_characters = 500;
constexpr const char* no_client = "Client HTTP indisponible";

// A JSON member that must be a string, as the records read them.
std::optional<std::string> string_member(const shell::Json& object, const char* key,
                                         std::string& why) {
  const auto member = object.find(key);
  if (member == object.end()) {
    why = std::string("missing field `") + key + "`";
    return std::nullopt;
  }
  if (!member->is_string()) {
    why = "invalid type: " + std::string(member->type_name()) + ", expected a string for `" + key +
          "`";
    return std::nullopt;
  }
  return member->get<std::string>();
}

// Three strings by key, or by position in an array; `why` tells what is wrong otherwise.
std::optional<std::array<std::string, 3>> read_three_strings(std::string_view text,
                                                             std::array<const char*, 3> keys,
                                                             std::string_view record,
                                                             std::string& why) {
  const auto read = read_json(text);
  if (!read.ok()) {
    why = read.error().value.get<std::string>();
    return std::nullopt;
  }
  const auto& value = read.value();
  std::array<std::string, 3> fields;
  // The positional form relies on the order of `keys`: ["a","b","c"] read for an UploadResponse
  // gives jobId "a", status "b" and wsUrl "c". The length must be exactly 3.
  if (value.is_array()) {
    if (value.size() != 3) {
      why = "invalid length " + std::to_string(value.size()) + ", expected struct " +
            std::string(record) + " with 3 elements";
      return std::nullopt;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (!value[i].is_string()) {
        why = "invalid type: " + std::string(value[i].type_name()) + ", expected a string";
        return std::nullopt;
      }
      fields[i] = value[i].get<std::string>();
    }
    return fields;
  }
  if (!value.is_object()) {
    why = "invalid type: " + std::string(value.type_name()) + ", expected struct " +
          std::string(record);
    return std::nullopt;
  }
  // Fields are checked in the order of `keys`, so `why` names the first bad one; other members of
  // the object are ignored.
  for (std::size_t i = 0; i < 3; ++i) {
    auto field = string_member(value, keys[i], why);
    if (!field) return std::nullopt;
    fields[i] = std::move(*field);
  }
  return fields;
}

struct Ticket {
  std::string upload_id;
  std::string upload_url;
  std::string upload_token;
};

// The file being sent, read in chunks of at most 8 KiB; each chunk read is counted and reported.
struct UploadStream {
  // The descriptor is borrowed: the caller's open file and event sink must outlive every transfer
  // that uses this stream.
  int fd;
  std::uint64_t total;
  const EventSink& events;
  std::atomic<std::uint64_t> sent{0};

  static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& stream = *static_cast<UploadStream*>(user);
    // A 20000-byte file is read as 8192, 8192 and 3616 bytes, however large a buffer libcurl
    // offers, and reports 40, 81 and 100 percent.
    const std::size_t wanted = std::min(size * count, upload_chunk_bytes);
    ssize_t got = 0;
    do {
      got = ::read(stream.fd, buffer, wanted);
    } while (got < 0 && errno == EINTR);
    // Returning 0 would tell libcurl that the body had ended, so a read error must abort the
    // transfer instead.
    if (got < 0) return CURL_READFUNC_ABORT;
    if (got == 0) return 0;
    const auto sent =
        stream.sent.fetch_add(static_cast<std::uint64_t>(got)) + static_cast<std::uint64_t>(got);
    const auto percent = stream.total == 0 ? 0 : sent * 100 / stream.total;
    stream.events("separation://upload-progress",
                  shell::Json{{"bytesSent", sent},
                              {"totalBytes", stream.total},
                              {"percent", static_cast<std::uint32_t>(percent)}});
    return static_cast<std::size_t>(got);
  }

  // libcurl rewinds a body it must send again (a redirect); the count goes on.
  static int seek(void* user, curl_off_t offset, int origin) {
    auto& stream = *static_cast<UploadStream*>(user);
    return ::lseek(stream.fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
  }
};

struct Answer {
  long status = 0;
  std::string body;
};

// libcurl may deliver one body in several calls, hence the append. It treats any returned count
// other than the one it passed as a write error.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// An error's value can be a plain string or a JSON record; the record is logged as its JSON text.
std::string error_text(const CommandError& error) {
  return error.value.is_string() ? error.value.get<std::string>() : error.value.dump();
}

// Sends the request prepared on `easy` to `url` under `limits`. A failure writes `diagnostic`
// with libcurl's English and answers `Network` with the user's French reason.
Result<Answer> perform(CURL* easy, const std::string& url, const platform::TransferLimits& limits,
                       std::string_view diagnostic) {
  // The handle keeps pointers to this buffer and to `answer.body` after the function returns. A
  // handle used again must therefore be reset or set up anew first, as `post_to_service` does.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Answer answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  // The upload address comes from the service's answer, so other schemes that libcurl knows, such
  // as file, are refused here.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
  platform::limit_transfer(easy, limits);
  const auto code = curl_easy_perform(easy);
  if (code != CURLE_OK) {
    // libcurl does not fill the buffer for every failure, so the generic text for the code stands
    // in when it is empty.
    const std::string cause = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    separation_warning(std::string(diagnostic) + " | error sending request for url (" + url +
                       "): " + cause);
    return upload_network_error(
        platform::request_failure(url, platform::transfer_failure_text(easy, code, limits)));
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  // Any HTTP status, 404 or 500 included, counts as success here. The body is made valid UTF-8
  // first because callers log it, parse it and place it in JSON errors.
  answer.body = log::decode_utf8_lossy(answer.body);
  return answer;
}

// A POST of `json` to the service with the user's token.
Result<Answer> post_to_service(CURL* easy, const std::string& url, const std::string& json,
                               const std::string& bearer_token, std::string_view diagnostic) {
  // The ticket request and the finalisation share one handle. The reset clears the options and
  // stale pointers of the previous request, while libcurl keeps its open connections for reuse.
  curl_easy_reset(easy);
  auto headers =
      curl_headers({"Authorization: Bearer " + bearer_token, "Content-Type: application/json"});
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl does not copy this text or the header list, so both must live until `perform` returns.
  // The callers' temporary `dump()` strings do, since they last to the end of the full call
  // expression.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  return perform(easy, url, {.whole = std::chrono::seconds(service_time_limit_s)}, diagnostic);
}

// A long upload may last, but not without a byte going out for a minute.
platform::TransferLimits transfer_limits(std::uint64_t size) {
  // Adds one second to the 900 for each full 64 KiB: 100 MiB is 1600 such blocks, so the whole
  // transfer may take 2500 seconds.
  return {.connect = std::chrono::seconds(transfer_connect_limit_s),
          .whole = std::chrono::seconds(transfer_base_limit_s + static_cast<long>(size >> 16))};
}

void log_answer(std::string_view what, const Answer& answer) {
  separation_warning(std::string(what) + " | status=" + std::to_string(answer.status) +
                     " body_preview=" + body_preview(answer.body));
}

// Sends the file to the ticket's address and then, only after a 2xx answer, asks the service to
// create the job from it. `service` is the handle that fetched the ticket; the PUT gets its own,
// so its upload options never mix with those of the POST.
Result<UploadResponse> put_then_finalize(CURL* service, const Ticket& ticket, UploadStream& stream,
                                         const shell::Json& payload, const std::string& base,
                                         const std::string& bearer_token) {
  separation_warning("upload | PUT presigned R2 url (upload_id=" + ticket.upload_id + ")");
  auto transfer = new_curl_easy();
  if (!transfer) return upload_network_error(no_client);
  // No Authorization: the token goes to the service only, never to the storage.
  auto headers = curl_headers({"Content-Type: audio/wav", "Expect:"});
  // The empty "Expect:" stops libcurl from adding "Expect: 100-continue" and waiting for a
  // go-ahead before the body.
  curl_easy_setopt(transfer.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(transfer.get(), CURLOPT_UPLOAD, 1L);
  // Gives the request a Content-Length; without a known size libcurl would send the body chunked
  // over HTTP/1.1.
  curl_easy_setopt(transfer.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(stream.total));
  curl_easy_setopt(transfer.get(), CURLOPT_READFUNCTION, UploadStream::read);
  curl_easy_setopt(transfer.get(), CURLOPT_READDATA, &stream);
  curl_easy_setopt(transfer.get(), CURLOPT_SEEKFUNCTION, UploadStream::seek);
  curl_easy_setopt(transfer.get(), CURLOPT_SEEKDATA, &stream);
  auto put =
      perform(transfer.get(), ticket.upload_url, transfer_limits(stream.total), "r2 put FAILED");
  if (!put.ok()) return put.error();
  // A storage refusal keeps its own status and body. It does not go through the service's answer
  // parser, where a 409 from the storage could be taken for an existing job.
  if (put.value().status < 200 || put.value().status > 299) {
    log_answer("r2 put response", put.value());
    return upload_http_error(put.value().status, put.value().body);
  }
  const auto url = base + "/api/v1/separations";
  separation_warning("upload | POST " + url + " (finalize)");
  const shell::Json body{
      {"payload", payload}, {"uploadId", ticket.upload_id}, {"uploadToken", ticket.upload_token}};
  auto finalized =
      post_to_service(service, url, body.dump(), bearer_token, "finalize request FAILED");
  if (!finalized.ok()) return finalized.error();
  log_answer("upload response", finalized.value());
  return parse_separation_upload_response(finalized.value().status, finalized.value().body);
}

Result<UploadResponse> post_multipart(UploadStream& stream, const std::string& payload_json,
                                      const std::string& base, const std::string& bearer_token) {
  separation_warning("upload | upload-url absent, repli multipart");
  auto transfer = new_curl_easy();
  if (!transfer) return upload_network_error(no_client);
  // Declared after `transfer`, so the form is freed before the handle it was created for.
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(transfer.get()),
                                                             &curl_mime_free);
  auto* payload = curl_mime_addpart(form.get());
  curl_mime_name(payload, "payload");
  // The JSON text goes out exactly as the caller gave it, whereas the ticket route embeds the
  // parsed value in a larger object.
  curl_mime_data(payload, payload_json.data(), payload_json.size());
  auto* audio = curl_mime_addpart(form.get());
  curl_mime_name(audio, "audio");
  curl_mime_filename(audio, "audio.wav");
  if (curl_mime_type(audio, "audio/wav") != CURLE_OK) {
    return upload_network_error("Type de contenu audio/wav refusé par le client HTTP");
  }
  // The part is streamed through the same callbacks as the PUT. The null argument means libcurl
  // frees nothing: `stream` stays with the caller.
  curl_mime_data_cb(audio, static_cast<curl_off_t>(stream.total), UploadStream::read,
                    UploadStream::seek, nullptr, &stream);
  const auto url = base + "/api/v1/separations";
  separation_warning("upload | POST " + url + " (multipart)");
  auto headers = curl_headers({"Authorization: Bearer " + bearer_token, "Expect:"});
  curl_easy_setopt(transfer.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(transfer.get(), CURLOPT_MIMEPOST, form.get());
  auto answer =
      perform(transfer.get(), url, transfer_limits(stream.total), "upload request FAILED");
  if (!answer.ok()) return answer.error();
  log_answer("upload response", answer.value());
  return parse_separation_upload_response(answer.value().status, answer.value().body);
}

}  // namespace

CommandError upload_failure(UploadError error) {
  return CommandError::record(encode(error));
}

CommandError upload_http_error(long status, std::string body) {
  return upload_failure({UploadError::Http{static_cast<std::uint16_t>(status), std::move(body)}});
}

CommandError upload_network_error(std::string message) {
  return upload_failure({UploadError::Network{std::move(message)}});
}

// Only 201 is read as a newly created job; even a 200 ends as an HTTP error. A 409 can mean two
// things: a refusal because another job is running, or a job that already exists and is returned
// as a success.
Result<UploadResponse> parse_separation_upload_response(long status, std::string_view body) {
  if (status == 201) {
    std::string why;
    auto job = read_three_strings(body, {"jobId", "status", "wsUrl"}, "UploadResponse", why);
    if (!job) return upload_http_error(201, "parse: " + why + " body=" + std::string(body));
    return UploadResponse{(*job)[0], (*job)[1], (*job)[2]};
  }
  if (status == 409) {
    const auto read = read_json(body);
    // A body that is unreadable or not an object becomes an empty object, so the lookups below
    // find nothing and the answer ends in the "missing jobId" error.
    const auto value = read.ok() && read.value().is_object() ? read.value() : shell::Json::object();
    if (value.value("code", shell::Json()) == "job_in_progress") {
      const auto active = value.value("activeJobId", shell::Json());
      return upload_failure(
          {UploadError::JobInProgress{active.is_string() ? active.get<std::string>() : ""}});
    }
    // "jobId" wins whenever it is present, so {"jobId": 7, "job_id": "x"} is an error rather than
    // job "x". A job found here has no status or socket address in the answer, so it is given
    // "pending" and an empty wsUrl.
    const auto job_id =
        value.contains("jobId") ? value["jobId"] : value.value("job_id", shell::Json());
    if (job_id.is_string()) return UploadResponse{job_id.get<std::string>(), "pending", ""};
    return upload_http_error(409, "missing jobId: " + std::string(body));
  }
  if (status == 413) return upload_failure({UploadError::AudioTooLarge{}});
  if (status == 429) {
    const auto detail = read_json(body);
    // The service's JSON is passed on as the quota detail; an unreadable body gives an empty
    // object.
    return upload_failure(
        {UploadError::QuotaExceeded{detail.ok() ? detail.value() : shell::Json::object()}});
  }
  return upload_http_error(status, std::string(body));
}

std::string body_preview(std::string_view body) {
  std::string text(body);
  const auto read = read_json(body);
  if (read.ok() && read.value().is_object() && read.value().contains("uploadToken") &&
      read.value()["uploadToken"].is_string()) {
    const auto quoted = read.value()["uploadToken"].dump();
    // Replaces the value in its quoted JSON form wherever it occurs in the raw text, leaving the
    // rest as received. The replacement is 5 characters long, so the search resumes just after it
    // and cannot loop on it. This runs before the cut, so a token is not left half shown at the
    // limit.
    for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 5)) {
      text.replace(at, quoted.size(), "\"***\"");
    }
  }
  // The first 500 characters, not bytes: stop before the 501st UTF-8 lead byte.
  std::size_t characters = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. The increment happens
  // after the comparison, so the 501st character sees 500 and the cut falls right before it, never
  // inside a sequence.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 &&
        characters++ == preview_characters) {
      return text.substr(0, i);
    }
  }
  return text;
}

// Paths starting with "/" are appended to the result, so "base//" must become "base" to leave a
// single slash between them.
std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

Result<UploadResponse> upload_audio_for_separation(const EventSink& events,
                                                   const std::string& audio_path,
                                                   const std::string& bearer_token,
                                                   const std::string& payload_json,
                                                   const std::string& base_url) {
  separation_warning("upload_audio_for_separation | base_url=" + base_url +
                     " audio_path=" + audio_path + " payload=" + payload_json);
  const auto base = without_trailing_slashes(base_url);
  const auto read_payload = read_json(payload_json);
  // A malformed payload fails here, before the file is opened or anything is sent.
  if (!read_payload.ok()) {
    return upload_network_error("payload: " + error_text(read_payload.error()));
  }
  const auto& payload = read_payload.value();
  std::error_code opening;
  const auto opened = shell::open_regular_file(audio_path, shell::any_size, opening);
  if (opening) {
    separation_warning("upload file open FAILED | " + opening.message());
    return upload_failure(audio_unreadable(audio_path, opening));
  }
  const auto& file = opened.fd;
  const auto size = opened.size;
  separation_warning("upload | file size=" + std::to_string(size) + " bytes");
  auto service = new_curl_easy();
  if (!service) return upload_network_error(no_client);
  const auto url = base + "/api/v1/separations/upload-url";
  separation_warning("upload | POST " + url);
  const shell::Json request{{"payload", payload}, {"sizeBytes", size}};
  auto answer = post_to_service(service.get(), url, request.dump(), bearer_token,
                                "upload-url request FAILED");
  if (!answer.ok()) return answer.error();
  log_answer("upload-url response", answer.value());
  // Only one of the two routes below uses this stream, and the ticket request has not touched the
  // file, so progress starts from 0.
  UploadStream stream{file.get(), size, events};
  const auto status_code = answer.value().status;
  // 404 or 405 is taken to mean that the service has no ticket endpoint. Any other status except
  // 200 goes to the common parser, so a quota or size refusal at this step gives the same typed
  // error as one at the end.
  if (status_code == 404 || status_code == 405) {
    return post_multipart(stream, payload_json, base, bearer_token);
  }
  if (status_code != 200) return parse_separation_upload_response(status_code, answer.value().body);
  std::string why;
  auto ticket = read_three_strings(answer.value().body, {"uploadId", "uploadUrl", "uploadToken"},
                                   "DirectUploadTicket", why);
  if (!ticket) return upload_http_error(200, "parse: " + why + " body=" + answer.value().body);
  return put_then_finalize(service.get(), Ticket{(*ticket)[0], (*ticket)[1], (*ticket)[2]}, stream,
                           payload, base, bearer_token);
}

// Fails only when no curl handle can be made. The handle serves just to escape the id, so "a/b"
// becomes "a%2Fb" and stays one path segment; the request itself goes through `send_http`.
// Refusals and network errors are logged and still answer Nothing, so success does not prove that
// the job was stopped.
Result<Nothing> cancel_separation(const std::string& job_id, const std::string& bearer_token,
                                  const std::string& base_url) {
  auto easy = new_curl_easy();
  if (!easy) return CommandError(no_client);
  std::unique_ptr<char, decltype(&curl_free)> segment(
      curl_easy_escape(easy.get(), job_id.c_str(), static_cast<int>(job_id.size())), &curl_free);
  platform::HttpRequest request;
  request.method = "DELETE";
  request.url = without_trailing_slashes(base_url) + "/api/v1/separations/" + segment.get();
  request.headers = {"Authorization: Bearer " + bearer_token};
  request.time_limit = cancel_time_limit;
  separation_warning("cancel_separation | DELETE " + request.url);
  auto answer = platform::send_http(request);
  if (answer.ok()) {
    separation_warning("cancel response | status=" +
                       platform::status_with_reason(answer.value().status));
  } else {
    separation_warning("cancel request error (ignored) | " + error_text(answer.error()));
  }
  return Nothing{};
}

}  // namespace velmiran

/*
 * Posts the extracted audio to the transcription service and turns what comes back into an
 * UploadResponse or a structured UploadError. The file is opened once, and its descriptor and size
 * serve the whole request: the HTTP layer pulls bytes through a callback that also counts them and
 * emits progress. The final status and body go to upload_answer, which touches neither the file
 * nor the network.
 */
#include "speech/transcription_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/http_request.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "shell/files.hpp"

namespace velmiran {
namespace {

constexpr std::size_t upload_chunk_bytes = 8192;
constexpr auto upload_time_limit = std::chrono::seconds(900);

CommandError upload_error(UploadError error) {
  return CommandError::record(encode(error));
}

CommandError http_error(long status, const std::string& body) {
  return upload_error({UploadError::Http{static_cast<std::uint16_t>(status), body}});
}

CommandError network_error(const std::string& message) {
  return upload_error({UploadError::Network{message}});
}

// The non-throwing parse yields a discarded value on bad JSON, so an HTML error page gives the
// fallback.
shell::Json json_or(const std::string& body, shell::Json fallback) {
  auto parsed = shell::Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? fallback : parsed;
}

// A 409 means one of two things. With code "job_in_progress" it is an error carrying the active
// job's id, or "" when that is missing or not a string. Otherwise a job id in the body makes it a
// success, with status "pending" and an empty wsUrl.
Result<UploadResponse> conflict_answer(const std::string& body) {
  const auto json = json_or(body, nullptr);
  if (json.is_object() && json.value("code", shell::Json()) == "job_in_progress") {
    const auto active = json.value("activeJobId", shell::Json());
    return upload_error(
        {UploadError::JobInProgress{active.is_string() ? active.get<std::string>() : ""}});
  }
  if (json.is_object()) {
    const auto& key = json.contains("jobId") ? "jobId" : "job_id";
    if (json.contains(key) && json[key].is_string()) {
      return UploadResponse{json[key].get<std::string>(), "pending", ""};
    }
  }
  return http_error(409, "missing jobId: " + body);
}

// Rounds down: 8192 of 20000 gives 40. An empty file counts as 0, which avoids dividing by zero.
std::uint32_t percent_of(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 0 : static_cast<std::uint32_t>(done * 100 / total);
}

}  // namespace

Result<UploadResponse> upload_answer(long status, const std::string& body) {
  switch (status) {
    case 201:
      // at() throws on a missing key and get() on a wrong type, so an incomplete 201 becomes an
      // Http error quoting the body.
      try {
        const auto json = shell::Json::parse(body);
        return UploadResponse{json.at("jobId").get<std::string>(),
                              json.at("status").get<std::string>(),
                              json.at("wsUrl").get<std::string>()};
      } catch (const shell::Json::exception& error) {
        return http_error(201, std::string("parse: ") + error.what() + " body=" + body);
      }
    case 409:
      return conflict_answer(body);
    case 413:
      return upload_error({UploadError::AudioTooLarge{}});
    case 429:
      return upload_error({UploadError::QuotaExceeded{json_or(body, shell::Json::object())}});
    default:
      return http_error(status, body);
  }
}

std::string transcriptions_url(const std::string& base_url) {
  const auto end = base_url.find_last_not_of('/');
  return base_url.substr(0, end == std::string::npos ? 0 : end + 1) + "/api/v1/transcriptions";
}

Result<UploadResponse> upload_audio_for_transcription(const EventSink& events,
                                                      const TranscriptionUpload& upload) {
  std::error_code opening;
  auto opened = shell::open_regular_file(upload.audio_path, shell::any_size, opening);
  if (opening) return upload_error(audio_unreadable(upload.audio_path, opening));
  const auto& file = opened.fd;
  const auto total = opened.size;
  std::atomic<std::uint64_t> sent{0};

  // Returns the byte count, 0 at end of file or -1 on a read error. It borrows file, total and
  // sent by reference, so it must not be called after this function returns.
  platform::StreamedFilePart audio{
      "audio", "audio.m4a", "audio/mp4", total, [&](char* buffer, std::size_t capacity) -> long {
        const auto wanted = std::min(capacity, upload_chunk_bytes);
        ssize_t got = 0;
        // A signal may interrupt the read before data arrives; that is retried, not reported as a
        // failure.
        do {
          got = ::read(file.get(), buffer, wanted);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return got < 0 ? -1 : 0;
        const auto done = sent.fetch_add(got) + got;
        events(
            "transcription://upload-progress",
            {{"bytes_sent", done}, {"total_bytes", total}, {"percent", percent_of(done, total)}});
        return got;
      }};
  platform::HttpRequest request;
  request.method = "POST";
  request.url = transcriptions_url(upload.base_url);
  request.headers = {"Authorization: Bearer " + upload.bearer_token};
  request.multipart = platform::MultipartForm{{{"payload", upload.payload_json}}, std::move(audio)};
  request.time_limit = upload_time_limit;
  auto answer = platform::send_http(request);
  if (!answer.ok()) return network_error(answer.error().value.get<std::string>());
  return upload_answer(answer.value().status, answer.value().body);
}

}  // namespace velmiran

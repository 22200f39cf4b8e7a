#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/event_sink.hpp"
#include "commands/payloads.hpp"
#include "commands/result.hpp"

// Cloud separation jobs: the upload of the extracted audio (an upload ticket, a PUT to the
// presigned address and a finalisation, or one multipart POST where the service offers no
// ticket), the reading of the service's answers and the cancellation of a job. The page passes
// the service's address and the user's token with each call; nothing is kept between calls.
namespace velmiran {

// An upload's failure as the page receives it: {"kind": …, …}.
CommandError upload_failure(UploadError error);
CommandError upload_http_error(long status, std::string body);
CommandError upload_network_error(std::string message);

// The job, or the typed error, that an answer ending an upload stands for.
Result<UploadResponse> parse_separation_upload_response(long status, std::string_view body);

// The first 500 characters of `body`, the value of its "uploadToken" written "***".
std::string body_preview(std::string_view body);

// Emits "separation://upload-progress" once per chunk the upload reads.
Result<UploadResponse> upload_audio_for_separation(const EventSink& events,
                                                   const std::string& audio_path,
                                                   const std::string& bearer_token,
                                                   const std::string& payload_json,
                                                   const std::string& base_url);

// DELETE "<base>/api/v1/separations/<jobId>"; the answer and network failures are only logged.
Result<Nothing> cancel_separation(const std::string& job_id, const std::string& bearer_token,
                                  const std::string& base_url);

// `url` without its trailing "/".
std::string without_trailing_slashes(std::string url);

}  // namespace velmiran

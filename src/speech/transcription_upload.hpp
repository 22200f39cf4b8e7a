#pragma once

#include <cstdint>
#include <string>

#include "commands/event_sink.hpp"
#include "commands/payloads.hpp"
#include "commands/result.hpp"
#include "shell/json.hpp"

// A cloud transcription job created by one multipart POST of the extracted audio and the page's
// own payload, with upload progress as events.
namespace velmiran {

struct TranscriptionUpload {
  std::string audio_path;
  std::string bearer_token;
  std::string payload_json;
  std::string base_url;
};

// The service's answer as the command's result: 201 with a complete record, or 409 with a job
// id, succeed; the rest are "QuotaExceeded", "AudioTooLarge", "JobInProgress" or "Http" errors.
Result<UploadResponse> upload_answer(long status, const std::string& body);

// "{baseUrl without trailing slashes}/api/v1/transcriptions".
std::string transcriptions_url(const std::string& base_url);

// Streams the file in 8 KiB pieces, emitting "transcription://upload-progress" {bytes_sent,
// total_bytes, percent} after each; at most 900 s for the whole request.
Result<UploadResponse> upload_audio_for_transcription(const EventSink& events,
                                                      const TranscriptionUpload& upload);

}  // namespace velmiran

/*
 * Turns an audio error into the command error sent to the page: the code becomes a text, placed
 * with the message in a JSON record.
 */
#include "audio_bridge/error.hpp"

#include <array>

namespace velmiran {

std::string_view audio_error_code_text(AudioErrorCode code) {
  // Indexed by the enumerator's value, so the order must follow `AudioErrorCode`; a value of 11 or
  // more makes `at` throw.
  static constexpr std::array<std::string_view, 11> texts = {
      "hostUnavailable",   "unsupportedPlatform", "unsupportedConfig", "deviceMissing",
      "deviceAmbiguous",   "deviceBusy",          "recordingActive",   "decodeFailed",
      "mediaUnauthorized", "staleGeneration",     "backendFailed"};
  return texts.at(static_cast<std::size_t>(code));
}

shell::Json encode(const AudioError& error) {
  auto record = shell::Json::object();
  record["code"] = std::string(audio_error_code_text(error.code));
  record["message"] = error.message;
  return record;
}

CommandError audio_command_error(const AudioError& error) {
  return CommandError::record(encode(error));
}

}  // namespace velmiran

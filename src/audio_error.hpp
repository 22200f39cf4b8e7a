#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// What kind of failure an `AudioError` reports, in declared order.
enum class AudioErrorCode : std::uint8_t {
  host_unavailable,
  unsupported_platform,
  unsupported_config,
  device_missing,
  device_ambiguous,
  device_busy,
  recording_active,
  decode_failed,
  media_unauthorized,
  stale_generation,
  backend_failed,
};

// "hostUnavailable" … "backendFailed".
std::string_view audio_error_code_text(AudioErrorCode code);

// The error of every audio operation: a kind and the user's French message.
struct AudioError {
  AudioErrorCode code;
  std::string message;

  bool operator==(const AudioError&) const = default;
};

// {"code": …, "message": …}
shell::Json encode(const AudioError& error);

// The command error the page receives for `error`: its record.
CommandError audio_command_error(const AudioError& error);

}  // namespace velmiran

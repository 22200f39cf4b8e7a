#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/result.hpp"

// Errors of the audio engine: a code the callers test and a French text for the user.
namespace velmiran::audio {

enum class AudioErrorCode : std::uint8_t {
  host_unavailable = 0,
  unsupported_platform = 1,
  unsupported_config = 2,
  device_missing = 3,
  device_ambiguous = 4,
  device_busy = 5,
  recording_active = 6,
  decode_failed = 7,
  media_unauthorized = 8,
  stale_generation = 9,
  backend_failed = 10,
};

struct AudioError {
  AudioErrorCode code;
  std::string message;

  bool operator==(const AudioError&) const = default;
};

inline AudioError decode_failed_error(std::string text) {
  return {AudioErrorCode::decode_failed, std::move(text)};
}

using velmiran::Nothing;

// A value or an `AudioError`.
template <class T>
using Result = BasicResult<T, AudioError>;

using Status = Result<Nothing>;
inline Status success() {
  return Nothing{};
}

}  // namespace velmiran::audio

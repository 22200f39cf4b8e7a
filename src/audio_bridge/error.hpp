#pragma once

#include <string_view>

#include "audio_engine/error.hpp"
#include "commands/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// The error of every audio operation, shared with the audio engine: a kind and the user's
// French message.
using audio::AudioError;
using audio::AudioErrorCode;

// "hostUnavailable" … "backendFailed".
std::string_view audio_error_code_text(AudioErrorCode code);

// {"code": …, "message": …}
shell::Json encode(const AudioError& error);

// The command error the page receives for `error`: its record.
CommandError audio_command_error(const AudioError& error);

}  // namespace velmiran

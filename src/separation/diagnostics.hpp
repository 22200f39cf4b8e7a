#pragma once

#include <string_view>

namespace velmiran {

// One line on standard error, which the log capture records as a warning.
void write_stderr_line(std::string_view line);

// "[audio-separation] <text>": the native side of cloud separation. Never given a token.
void separation_warning(std::string_view text);

}  // namespace velmiran

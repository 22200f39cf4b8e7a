#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"

// Standard base64 (RFC 4648 section 4, "=" padding), as peaks and images travel over the command
// surface. The decoder is strict: canonical padding, zero trailing bits, no white space.
namespace velmiran {

std::string base64_encode(std::string_view bytes);

// The bytes of `text`, or why it is not canonical standard base64: "Invalid symbol <byte>,
// offset <offset>.", "Invalid input length: <symbols>", "Invalid last symbol <byte>, offset
// <offset>." or "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

}  // namespace velmiran

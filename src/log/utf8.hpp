#pragma once

#include <string>
#include <string_view>

namespace velmiran::log {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD (the
// replacement the Unicode standard recommends). Valid input comes back as it is.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace velmiran::log

#pragma once

#include <string_view>

#include "commands/result.hpp"

namespace velmiran {

// A stem id usable as one path component on every system: not empty, without "/", "\", ":"
// (a drive letter elsewhere) or "..". Stem ids are UUIDs.
// Error: "invalid stem_id: <id>".
Result<Nothing> validate_stem_id(std::string_view id);

// A stem id that may also name an HLS rendition: besides the rule above, only ASCII letters,
// digits, "-" and "_", so it cannot change FFmpeg's stream map (spaces, commas, colons) or a
// playlist attribute (quotes, line breaks). Same error text.
Result<Nothing> validate_rendition_stem_id(std::string_view id);

}  // namespace velmiran

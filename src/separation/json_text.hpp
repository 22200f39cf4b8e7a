#pragma once

#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// `text` as one JSON value (white space only around it, no member twice in an object), or the
// JSON reader's message of why not, without prefix.
Result<shell::Json> read_json(std::string_view text);

}  // namespace velmiran

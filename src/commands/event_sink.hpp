#pragma once

#include <functional>
#include <string_view>

#include "shell/json.hpp"

namespace velmiran {

// Where events go: every window of the program; a recorder in tests. Any thread.
using EventSink = std::function<void(std::string_view event, const shell::Json& payload)>;

}  // namespace velmiran

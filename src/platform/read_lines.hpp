#pragma once

#include <functional>
#include <string_view>

namespace velmiran::platform {

// Reads `fd` to its end (or a read error) in 8 KiB reads, one line at a time: a line ends at
// "\n", its trailing "\r"s are dropped and it is decoded as UTF-8 with invalid bytes replaced.
// Stops early when `on_line` returns false.
void read_lines(int fd, const std::function<bool(std::string_view)>& on_line);

}  // namespace velmiran::platform

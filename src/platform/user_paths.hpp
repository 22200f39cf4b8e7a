#pragma once

#include <string_view>

namespace velmiran::platform {

// Whether a path the page gives names one place whatever the process's folder: absolute, and
// without a NUL (the system would end the path there, naming another file).
inline bool is_absolute_user_path(std::string_view text) {
  return !text.empty() && text.front() == '/' && text.find('\0') == std::string_view::npos;
}

}  // namespace velmiran::platform

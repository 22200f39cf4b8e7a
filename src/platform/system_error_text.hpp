#pragma once

#include <string>
#include <system_error>

namespace velmiran::platform {

// The system's own text for an errno value ("No such file or directory"), as error texts quote
// it after their own prefix.
inline std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace velmiran::platform

#pragma once

#include "shell/unique_fd.hpp"

namespace velmiran::platform {

using shell::UniqueFd;

}  // namespace velmiran::platform

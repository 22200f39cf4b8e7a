#include "platform/download_origin.hpp"

#include <cstdlib>

namespace velmiran {

std::string download_origin() {
  const char* origin = std::getenv("VELMIRAN_DOWNLOAD_ORIGIN");
  return origin && *origin ? origin : VELMIRAN_DOWNLOAD_ORIGIN;
}

}  // namespace velmiran

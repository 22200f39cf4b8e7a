#pragma once

#include <string>

namespace velmiran {

// The download host's origin ("https://…", no trailing "/"): the build's, or
// VELMIRAN_DOWNLOAD_ORIGIN from the environment when set. FFmpeg builds and update feeds live
// there.
std::string download_origin();

}  // namespace velmiran

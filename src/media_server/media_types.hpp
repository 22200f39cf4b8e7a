#pragma once

#include <string_view>

namespace velmiran {

// The Content-Type the media server sends for a file, from the extension of its last path
// component (letter case ignored); "application/octet-stream" when it has none or is unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace velmiran

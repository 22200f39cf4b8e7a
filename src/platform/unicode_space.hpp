#pragma once

#include <string_view>

namespace velmiran::platform {

// `text` (UTF-8) without the Unicode white space at both ends: tab to carriage return, space,
// next line, no-break space, ogham space, the spaces U+2000 to U+200A, line and paragraph
// separators, narrow no-break, medium mathematical and ideographic spaces.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velmiran::platform

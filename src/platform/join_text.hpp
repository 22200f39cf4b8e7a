#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace velmiran {

namespace join_text_detail {
inline void append(std::string& out, std::string_view text) {
  out += text;
}
inline void append(std::string& out, std::integral auto number) {
  out += std::to_string(number);
}
}  // namespace join_text_detail

// The texts and whole numbers one after the other (GCC 12 has no <format>).
template <class... Parts>
std::string join_text(const Parts&... parts) {
  std::string out;
  (join_text_detail::append(out, parts), ...);
  return out;
}

}  // namespace velmiran

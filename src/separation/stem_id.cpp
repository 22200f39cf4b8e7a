/*
 * Checks stem ids before they become file names, in two grades: the stricter check runs the
 * general one first, then limits the characters. For example, "a.b" passes the general check but
 * not the rendition one.
 */
#include "separation/stem_id.hpp"

#include <algorithm>
#include <string>

namespace velmiran {
namespace {

CommandError invalid_stem_id(std::string_view id) {
  return CommandError("invalid stem_id: " + std::string(id));
}

bool is_rendition_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Result<Nothing> validate_stem_id(std::string_view id) {
  if (id.empty() || id.find_first_of("/\\:") != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return invalid_stem_id(id);
  }
  return Nothing{};
}

Result<Nothing> validate_rendition_stem_id(std::string_view id) {
  auto general = validate_stem_id(id);
  // Also rejects the empty id, which all_of would accept.
  if (!general.ok()) return general;
  if (!std::all_of(id.begin(), id.end(), is_rendition_character)) return invalid_stem_id(id);
  return Nothing{};
}

}  // namespace velmiran

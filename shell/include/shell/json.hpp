#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {
// Key order is part of the command surface's records, so every JSON value keeps insertion order.
using Json = nlohmann::ordered_json;

// Deeper nesting is refused before parsing: no record comes near it, and copying or comparing a
// much deeper value would exhaust the stack.
inline constexpr std::size_t max_json_depth = 256;

// `text` as JSON, or a discarded value when it is malformed, nested deeper than
// `max_json_depth` or names a member twice in one object; for the latter two `why`, when given,
// receives the reason in a few words ("duplicate field `<key>`" for a repeated member).
Json parse_json(std::string_view text, std::string* why = nullptr);

// Whether no array or object of `text` lies deeper than `max_depth` (strings are skipped).
bool nests_within(std::string_view text, std::size_t max_depth);
}  // namespace shell

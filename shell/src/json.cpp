/*
 * Parses JSON text under two extra rules: a limit on nesting, checked by a scan before the parse,
 * and no repeated key within one object, checked by a callback during it. Failures come back as a
 * discarded value instead of an exception; the reason is filled in only for these two rules, not
 * for a syntax error.
 */
#include "shell/json.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

namespace shell {

// Brackets inside strings do not count. With max_depth 1, "[[1]]" fails at its second bracket,
// while "[1][2]" passes, since the scan does not judge syntax.
bool nests_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Json parse_json(std::string_view text, std::string* why) {
  const auto refuse = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return Json(Json::value_t::discarded);
  };
  if (!nests_within(text, max_json_depth)) {
    return refuse("nested deeper than " + std::to_string(max_json_depth) + " levels");
  }
  // The keys of each object still open, innermost last.
  std::vector<std::unordered_set<std::string>> open_objects;
  std::optional<std::string> repeated;
  const auto check_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !repeated) {
      auto key = parsed.get<std::string>();
      // Only the innermost open object is searched: {"a":{"a":1}} passes, {"a":1,"a":2} is
      // refused.
      if (open_objects.back().contains(key)) {
        repeated = std::move(key);
      } else {
        open_objects.back().insert(std::move(key));
      }
    }
    return true;
  };
  auto json = Json::parse(text, check_keys, false);
  if (repeated && !json.is_discarded()) return refuse("duplicate field `" + *repeated + "`");
  return json;
}

}  // namespace shell

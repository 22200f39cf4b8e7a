/*
 * Words the type mismatches met while decoding: `wrong_type` describes the JSON value through
 * `json_kind` and throws, so it does not return. The integer 3 with `a string` expected gives:
 * invalid type: integer `3`, expected a string.
 */
#include "commands/decode.hpp"

namespace velmiran {

std::string json_kind(const shell::Json& value) {
  switch (value.type()) {
    case shell::Json::value_t::null:
      return "null";
    case shell::Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case shell::Json::value_t::string:
      // `dump` already puts quotes around a string, hence no backticks.
      return "string " + value.dump();
    case shell::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case shell::Json::value_t::number_integer:
    case shell::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case shell::Json::value_t::array:
      return "sequence";
    case shell::Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void wrong_type(const shell::Json& value, std::string_view expected) {
  throw DecodeError("invalid type: " + json_kind(value) + ", expected " + std::string(expected));
}

}  // namespace velmiran

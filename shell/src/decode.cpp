#include "shell/decode.hpp"

namespace shell {

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void wrong_type(const Json& value, std::string_view expected) {
  throw DecodeError("invalid type: " + json_kind(value) + ", expected " + std::string(expected));
}

}  // namespace shell

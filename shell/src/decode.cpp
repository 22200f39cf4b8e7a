/*
 * Reads records out of JSON and words each mismatch as a DecodeError. A RecordReader checks the
 * kind of its value once, when built; find then looks a field up by name, and missing throws for
 * one that is absent. Built with a field list, it also takes an array whose positions follow that
 * list.
 */
#include "shell/decode.hpp"

#include <algorithm>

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

void invalid_length(std::size_t length, std::string_view expected) {
  throw DecodeError("invalid length " + std::to_string(length) + ", expected " +
                    std::string(expected));
}

std::string elements_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

RecordReader::RecordReader(const Json& value, std::string_view record) : value_(value) {
  if (!value.is_object()) wrong_type(value, "struct " + std::string(record));
}

RecordReader::RecordReader(const Json& value, std::string_view record,
                           std::initializer_list<std::string_view> fields)
    : value_(value), fields_(fields) {
  if (value.is_array()) {
    // Kept for missing: a record Size of two fields gives "struct Size with 2 elements". Too long
    // an array is refused here, a short one once missing is called.
    too_few_ = "struct " + std::string(record) + " with " + elements_count(fields_.size());
    if (value.size() > fields_.size()) invalid_length(value.size(), "fewer elements in array");
  } else if (!value.is_object()) {
    wrong_type(value, "struct " + std::string(record));
  }
}

const Json* RecordReader::find(std::string_view key) const {
  if (value_.is_object()) {
    const auto found = value_.find(key);
    return found == value_.end() ? nullptr : &*found;
  }
  // With the fields x and y and the array [5], x is position 0 and found, while y is position 1,
  // not below the size 1, and gives null. An unlisted key gets the position past the last field,
  // so null too.
  const auto position =
      static_cast<std::size_t>(std::find(fields_.begin(), fields_.end(), key) - fields_.begin());
  return position < value_.size() ? &value_[position] : nullptr;
}

void RecordReader::missing(std::string_view key) const {
  if (value_.is_array()) invalid_length(value_.size(), too_few_);
  throw DecodeError("missing field `" + std::string(key) + "`");
}

}  // namespace shell

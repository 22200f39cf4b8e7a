#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/json.hpp"

namespace shell {

// Thrown by the strict decoders with a description of what was wrong.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string json_kind(const Json& value);
[[noreturn]] void wrong_type(const Json& value, std::string_view expected);

// Strict decoding from JSON: a text only from a string, a boolean only from true or false, an
// integer only from an integer within its width, a float from any number, a list from an array.
// Records specialise `Decoder` (see RecordReader).
template <class T, class = void>
struct Decoder;

template <class T>
T decode(const Json& value) {
  return Decoder<T>::decode(value);
}

template <>
struct Decoder<std::string> {
  static std::string decode(const Json& value) {
    if (!value.is_string()) wrong_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static bool decode(const Json& value) {
    if (!value.is_boolean()) wrong_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <class T>
struct Decoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T decode(const Json& value) {
    const auto expected =
        std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        out_of_range(value, expected);
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (!std::in_range<T>(number)) out_of_range(value, expected);
      return static_cast<T>(number);
    }
    wrong_type(value, expected);
  }

 private:
  [[noreturn]] static void out_of_range(const Json& value, const std::string& expected) {
    throw DecodeError("invalid value: integer `" + value.dump() + "`, expected " + expected);
  }
};

template <>
struct Decoder<double> {
  static double decode(const Json& value) {
    if (!value.is_number()) wrong_type(value, "f64");
    return value.get<double>();
  }
};

template <>
struct Decoder<Json> {
  static Json decode(const Json& value) { return value; }
};

template <class T>
struct Decoder<std::optional<T>> {
  static std::optional<T> decode(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return Decoder<T>::decode(value);
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::vector<T> decode(const Json& value) {
    if (!value.is_array()) wrong_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(Decoder<T>::decode(item));
    return items;
  }
};

// Reads the fields of one record; unknown keys are ignored, optional fields may be missing or null.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record) : value_(value) {
    if (!value.is_object()) wrong_type(value, "struct " + std::string(record));
  }

  template <class T>
  T required(const char* key) const {
    const auto found = value_.find(key);
    if (found == value_.end()) throw DecodeError(std::string("missing field `") + key + "`");
    return Decoder<T>::decode(*found);
  }

  template <class T>
  std::optional<T> optional(const char* key) const {
    const auto found = value_.find(key);
    if (found == value_.end()) return std::nullopt;
    return Decoder<std::optional<T>>::decode(*found);
  }

 private:
  const Json& value_;
};

}  // namespace shell

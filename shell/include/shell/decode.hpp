#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
// "invalid length <length>, expected <expected>".
[[noreturn]] void invalid_length(std::size_t length, std::string_view expected);
// "1 element", "<count> elements".
std::string elements_count(std::size_t count);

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
// A record read with its `fields` named may also come as a JSON array of their values in that
// order: a required field missing from it fails as "invalid length <n>, expected struct <record>
// with <count> elements", extra elements as "… expected fewer elements in array" (before any
// element is read). Fields read with `optional` or `or_default` may be left out of its end.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record);
  RecordReader(const Json& value, std::string_view record,
               std::initializer_list<std::string_view> fields);

  template <class T>
  T required(std::string_view key) const {
    const auto* found = find(key);
    if (!found) missing(key);
    return Decoder<T>::decode(*found);
  }

  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const auto* found = find(key);
    if (!found) return std::nullopt;
    return Decoder<std::optional<T>>::decode(*found);
  }

  // `fallback` when the field is left out; null is of the wrong type, as any other value.
  template <class T>
  T or_default(std::string_view key, T fallback) const {
    const auto* found = find(key);
    return found ? Decoder<T>::decode(*found) : std::move(fallback);
  }

 private:
  const Json* find(std::string_view key) const;
  [[noreturn]] void missing(std::string_view key) const;

  const Json& value_;
  std::vector<std::string_view> fields_;  // in array order; empty: objects only
  std::string too_few_;
};

}  // namespace shell

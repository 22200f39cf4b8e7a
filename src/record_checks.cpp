/*
 * Holds JSON input to fixed shapes and name lists; the unknown-field and unknown-variant failures
 * both list the accepted names through `expected_names`.
 */
#include "record_checks.hpp"

#include <algorithm>

namespace velmiran {

std::string expected_names(Names names) {
  std::string text = names.size() > 2 ? "one of " : "";
  std::size_t index = 0;
  for (const auto name : names) {
    if (index > 0) text += names.size() == 2 ? " or " : ", ";
    text += "`" + std::string(name) + "`";
    ++index;
  }
  return text;
}

const shell::Json& fixed_array(const shell::Json& value, std::size_t length,
                               std::string_view expected) {
  if (!value.is_array()) shell::wrong_type(value, expected);
  // Too short an array names the whole shape; 3 elements where 2 are wanted read "invalid length
  // 3, expected fewer elements in array".
  if (value.size() != length) {
    throw shell::DecodeError(
        "invalid length " + std::to_string(value.size()) + ", expected " +
        (value.size() < length ? std::string(expected) : "fewer elements in array"));
  }
  return value;
}

void refuse_unknown_fields(const shell::Json& value, Names fields) {
  // Anything but an object passes here, so its type has to be refused by whoever decodes it.
  if (!value.is_object()) return;
  for (const auto& [key, field] : value.items()) {
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
      throw shell::DecodeError("unknown field `" + key + "`, expected " + expected_names(fields));
    }
  }
}

void unknown_variant(std::string_view text, Names variants) {
  throw shell::DecodeError("unknown variant `" + std::string(text) + "`, expected " +
                           expected_names(variants));
}

// The position is the result, so reordering a caller's list changes what each text decodes to.
std::size_t variant_index(std::string_view text, Names variants) {
  const auto found = std::find(variants.begin(), variants.end(), text);
  if (found == variants.end()) unknown_variant(text, variants);
  return static_cast<std::size_t>(found - variants.begin());
}

}  // namespace velmiran

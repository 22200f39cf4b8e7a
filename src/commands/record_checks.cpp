/*
 * Holds the checks and message texts that record readers share when they decode arguments.
 * Failures are raised as exceptions, so a function that returns has accepted its input. Positional
 * reads combine three pieces: struct_positions or variant_positions prepares the length texts,
 * elements gives a view of the array, and read_positions walks it.
 */
#include "commands/record_checks.hpp"

#include <algorithm>

namespace velmiran {

using shell::elements_count;
using shell::invalid_length;

std::string expected_names(std::span<const std::string_view> names) {
  std::string text = names.size() > 2 ? "one of " : "";
  for (std::size_t index = 0; index < names.size(); ++index) {
    // The separator depends on the total count, not on the position: three names are joined by
    // commas only, with no "or". No names at all give an empty text.
    if (index > 0) text += names.size() == 2 ? " or " : ", ";
    text += "`" + std::string(names[index]) + "`";
  }
  return text;
}

std::string expected_names(Names names) {
  // Builds the span explicitly to reach the other overload; passing `names` on as it is would call
  // this function again.
  return expected_names({names.begin(), names.size()});
}

const shell::Json& fixed_array(const shell::Json& value, std::size_t length,
                               std::string_view expected) {
  if (!value.is_array()) shell::wrong_type(value, expected);
  if (value.size() < length) invalid_length(value.size(), expected);
  // With length 2, three elements report length 3 against "fewer elements in array", while one
  // element reports length 1 against `expected`.
  if (value.size() > length) invalid_length(value.size(), "fewer elements in array");
  return value;
}

void unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  throw shell::DecodeError("unknown field `" + std::string(key) + "`, expected " +
                           expected_names(fields));
}

void missing_field(std::string_view key) {
  throw shell::DecodeError("missing field `" + std::string(key) + "`");
}

Positions struct_positions(std::string_view name, std::size_t count) {
  return {count, "struct " + std::string(name) + " with " + elements_count(count),
          "fewer elements in array"};
}

Positions variant_positions(std::string_view name, std::size_t count) {
  return {count, "struct variant " + std::string(name) + " with " + elements_count(count),
          elements_count(count) + " in sequence"};
}

std::span<const shell::Json> elements(const shell::Json& value, std::size_t first) {
  // The view points into `value`, which must outlive it. `first` may not exceed the array's size:
  // read_variant passes 1, which holds because read_tag refuses an empty array.
  return std::span(value.get_ref<const shell::Json::array_t&>()).subspan(first);
}

void read_positions(std::span<const shell::Json> elements, const Positions& positions,
                    const std::function<void(std::size_t, const shell::Json&)>& read) {
  for (std::size_t index = 0; index < positions.count; ++index) {
    // Checked before the element is touched. With count 3 and two elements, positions 0 and 1 are
    // read first, then length 2 is reported; a bad element 0 would therefore be reported instead
    // of the short length.
    if (index == elements.size()) invalid_length(elements.size(), positions.too_few);
    read(index, elements[index]);
  }
  if (elements.size() > positions.count) invalid_length(elements.size(), positions.too_many);
}

void unknown_variant(std::string_view text, Names variants) {
  throw shell::DecodeError("unknown variant `" + std::string(text) + "`, expected " +
                           expected_names(variants));
}

std::size_t variant_index(std::string_view text, Names variants) {
  // An exact match; the result is the position in the caller's list, so reordering that list
  // changes what the index means.
  const auto found = std::find(variants.begin(), variants.end(), text);
  if (found == variants.end()) unknown_variant(text, variants);
  return static_cast<std::size_t>(found - variants.begin());
}

}  // namespace velmiran

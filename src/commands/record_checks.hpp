#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "shell/decode.hpp"

// Checks that several argument records share beyond `shell::RecordReader`: fixed-length arrays,
// the texts of records that refuse keys they do not know, arrays read by position, and
// enumerations read from their texts. Each throws `shell::DecodeError` with the JSON reader's
// wording.

namespace velmiran {

using Names = std::initializer_list<std::string_view>;

// The names a message expects: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);
std::string expected_names(Names names);

// `value` must be an array of exactly `length` elements; `expected` names the shape in the
// message ("an array of length 2"). Returns the array.
const shell::Json& fixed_array(const shell::Json& value, std::size_t length,
                               std::string_view expected);

[[noreturn]] void unknown_field(std::string_view key, std::span<const std::string_view> fields);
[[noreturn]] void missing_field(std::string_view key);

// What the length failures of an array read by position expect.
struct Positions {
  std::size_t count;     // elements the form holds
  std::string too_few;   // "struct ProjectPlan with 8 elements"
  std::string too_many;  // "fewer elements in array"
};

// A record's array form: "struct <name> with <count> elements"; extra elements expect fewer.
Positions struct_positions(std::string_view name, std::size_t count);
// A variant's fields after the tag: "struct variant <name> with <count> elements"; extra
// elements expect "<count> elements in sequence".
Positions variant_positions(std::string_view name, std::size_t count);

// The JSON array `value` (which must be one) from element `first` on.
std::span<const shell::Json> elements(const shell::Json& value, std::size_t first = 0);

// Calls `read(index, element)` for the positions in order; the first element that fails, or the
// first missing position, fails the read before any extra element is reported.
void read_positions(std::span<const shell::Json> elements, const Positions& positions,
                    const std::function<void(std::size_t, const shell::Json&)>& read);

// A text that names no value of an enumeration.
[[noreturn]] void unknown_variant(std::string_view text, Names variants);

// The index of `text` among `variants`, or the unknown-variant failure.
std::size_t variant_index(std::string_view text, Names variants);

}  // namespace velmiran

#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "shell/decode.hpp"

// Checks that several argument records share beyond `shell::RecordReader`: fixed-length arrays,
// records that refuse keys they do not know, and enumerations read from their texts. Each throws
// `shell::DecodeError` with the JSON reader's wording.

namespace velmiran {

using Names = std::initializer_list<std::string_view>;

// The names a message expects: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(Names names);

// `value` must be an array of exactly `length` elements; `expected` names the shape in the
// message ("an array of length 2"). Returns the array.
const shell::Json& fixed_array(const shell::Json& value, std::size_t length,
                               std::string_view expected);

// Every key of the object `value` must be one of `fields`.
void refuse_unknown_fields(const shell::Json& value, Names fields);

// A text that names no value of an enumeration.
[[noreturn]] void unknown_variant(std::string_view text, Names variants);

// The index of `text` among `variants`, or the unknown-variant failure.
std::size_t variant_index(std::string_view text, Names variants);

}  // namespace velmiran

#pragma once

#include "shell/decode.hpp"

// Field kinds of command argument records beyond what `shell::RecordReader` reads.

namespace velmiran {

// A field with a default: an absent key gives `fallback`; a present key decodes as T, so a null
// is refused like any other value of the wrong kind.
template <class T>
T defaulted(const shell::Json& record, const char* key, T fallback) {
  const auto found = record.find(key);
  return found == record.end() ? fallback : shell::decode<T>(*found);
}

}  // namespace velmiran

namespace shell {

// f32: any number, rounded to single precision.
template <>
struct Decoder<float> {
  static float decode(const Json& value) {
    if (!value.is_number()) wrong_type(value, "f32");
    return static_cast<float>(value.get<double>());
  }
};

}  // namespace shell

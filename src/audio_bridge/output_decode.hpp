#pragma once

#include "audio_bridge/state.hpp"
#include "shell/decode.hpp"

// Output selections refuse keys they do not know; buffer requests skip them. Both may also be
// given as arrays (see strict_record.hpp).

namespace shell {

// A text of the four, or a map of one such key to null.
template <>
struct Decoder<velmiran::AudioHost> {
  static velmiran::AudioHost decode(const Json& value);
};

// An object tagged by "kind": "default", or "fixed" with "frames"; other keys are ignored.
template <>
struct Decoder<velmiran::BufferRequest> {
  static velmiran::BufferRequest decode(const Json& value);
};

template <>
struct Decoder<velmiran::OutputSelection> {
  static velmiran::OutputSelection decode(const Json& value);
};

}  // namespace shell

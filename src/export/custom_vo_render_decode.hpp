/*
 * Turns the JSON argument of a render into structs: the record decoder reads its `envelope` list
 * through the point decoder above it, so the point specialization has to be declared first.
 */
#pragma once

#include "commands/record_checks.hpp"
#include "export/custom_vo_render.hpp"
#include "shell/decode.hpp"

namespace shell {

// A pair of numbers, nothing else.
template <>
struct Decoder<velmiran::CustomVoEnvelopePoint> {
  static velmiran::CustomVoEnvelopePoint decode(const Json& value) {
    // The array is held to two elements before `pair[0]` and `pair[1]` are indexed.
    const auto& pair = velmiran::fixed_array(value, 2, "a tuple of size 2");
    return {shell::decode<double>(pair[0]), shell::decode<double>(pair[1])};
  }
};

template <>
struct Decoder<velmiran::CustomVoRenderArgs> {
  static velmiran::CustomVoRenderArgs decode(const Json& value) {
    const RecordReader record(value, "CustomVoRenderArgs");
    return {record.required<std::string>("voicePath"),
            record.required<std::string>("instrumentalPath"),
            record.required<std::vector<velmiran::CustomVoEnvelopePoint>>("envelope"),
            record.required<double>("durationSec")};
  }
};

}  // namespace shell

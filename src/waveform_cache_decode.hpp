/*
 * Reads a `save_waveform_cache` payload from its JSON record; the braced return fills the struct
 * by position, so the keys must stay in the order of its fields.
 */
#pragma once

#include "shell/decode.hpp"
#include "waveform_cache.hpp"

namespace shell {

template <>
struct Decoder<velmiran::WaveformCachePayload> {
  static velmiran::WaveformCachePayload decode(const Json& value) {
    const RecordReader record(value, "WaveformCachePayload");
    return {record.required<std::string>("sourcePath"),
            record.required<std::uint32_t>("tileDuration"),
            record.required<std::uint32_t>("peaksPerSec"),
            record.required<std::vector<std::string>>("tiles")};
  }
};

}  // namespace shell

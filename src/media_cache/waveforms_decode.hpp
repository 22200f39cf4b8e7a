/*
 * Reads the payload of the save command from JSON, given either as an array of four values or as
 * an object with named fields.
 */
#pragma once

#include "commands/record_checks.hpp"
#include "media_cache/waveforms.hpp"
#include "shell/decode.hpp"

namespace shell {

template <>
struct Decoder<velmiran::WaveformCachePayload> {
  static velmiran::WaveformCachePayload decode(const Json& value) {
    if (value.is_array()) {  // the four values in field order
      // The array puts seconds per tile before peaks per second, the reverse of the cache file's
      // order; both are u32, so a swap would pass unnoticed.
      const auto& items =
          velmiran::fixed_array(value, 4, "struct WaveformCachePayload with 4 elements");
      return {Decoder<std::string>::decode(items[0]), Decoder<std::uint32_t>::decode(items[1]),
              Decoder<std::uint32_t>::decode(items[2]),
              Decoder<std::vector<std::string>>::decode(items[3])};
    }
    const RecordReader record(value, "WaveformCachePayload");
    return {record.required<std::string>("sourcePath"),
            record.required<std::uint32_t>("tileDuration"),
            record.required<std::uint32_t>("peaksPerSec"),
            record.required<std::vector<std::string>>("tiles")};
  }
};

}  // namespace shell

/*
 * Reads the JSON arguments of an audio export. Values fill the struct by position, so their order
 * must follow its fields: swapping two strings or two doubles would still compile.
 */
#pragma once

#include "export/audio_export.hpp"
#include "shell/decode.hpp"

namespace shell {

template <>
struct Decoder<velmiran::AudioExportArgs> {
  static velmiran::AudioExportArgs decode(const Json& value) {
    const RecordReader record(value, "AudioExportArgs");
    return {record.required<std::string>("inputPath"),
            record.required<double>("inPoint"),
            record.required<double>("outPoint"),
            record.required<std::string>("format"),
            record.required<double>("gain"),
            record.required<std::string>("destPath"),
            record.optional<std::uint32_t>("embeddedAudioIndex")};
  }
};

}  // namespace shell

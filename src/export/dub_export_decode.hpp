/*
 * Turns the JSON configs of the two dub exports into their structs, reading takes and Broadcast
 * Wave metadata through the smaller decoders. Values are placed by position, so the reads must
 * follow the field order of the structs; neighbours often share a type, and a swap would still
 * compile.
 */
#pragma once

#include "commands/record_fields.hpp"
#include "export/dub_export.hpp"

namespace shell {

// `delayMs` and `trimMs` have the same type and differ only by position. An absent `durationMs`
// becomes 0, which means up to the end of the file.
template <>
struct Decoder<velmiran::DubTakeInput> {
  static velmiran::DubTakeInput decode(const Json& value) {
    const RecordReader record(value, "DubTakeInput");
    return {
        record.required<std::string>("filePath"), record.required<std::uint64_t>("delayMs"),
        record.required<std::uint64_t>("trimMs"), record.or_default<std::uint64_t>("durationMs", 0),
        record.required<float>("gain"),           record.or_default<float>("pan", 0.0f)};
  }
};

// The full unsigned range is accepted here; `dub_audio_args` lowers what exceeds a signed 64-bit
// number.
template <>
struct Decoder<velmiran::BwfMeta> {
  static velmiran::BwfMeta decode(const Json& value) {
    const RecordReader record(value, "BwfMeta");
    return {record.required<std::uint64_t>("timeReferenceSamples"),
            record.required<std::string>("description")};
  }
};

// Optional fields stay empty so that `dub_audio_args` picks the fallback, such as 24 for the bit
// depth or 320 for the MP3 bitrate. `format` and `loudnorm` get theirs here.
template <>
struct Decoder<velmiran::DubAudioExportConfig> {
  static velmiran::DubAudioExportConfig decode(const Json& value) {
    const RecordReader record(value, "DubAudioExportConfig");
    return {record.required<std::string>("outPath"),
            record.required<std::string>("scope"),
            record.optional<std::string>("baseStemPath"),
            record.optional<std::uint32_t>("baseAudioIndex"),
            record.optional<std::string>("sourcePath"),
            record.required<std::vector<velmiran::DubTakeInput>>("takes"),
            record.required<double>("durationSec"),
            record.optional<velmiran::BwfMeta>("bwf"),
            record.or_default<std::string>("format", "wav"),
            record.optional<std::uint8_t>("bitDepth"),
            record.optional<std::uint32_t>("mp3BitrateKbps"),
            record.optional<double>("startSec"),
            record.or_default<bool>("loudnorm", false)};
  }
};

// The source path comes first here, unlike in the audio config. An absent `startSec` is not the
// same as 0: a stream copy is kept only when it is absent.
template <>
struct Decoder<velmiran::DubVideoExportConfig> {
  static velmiran::DubVideoExportConfig decode(const Json& value) {
    const RecordReader record(value, "DubVideoExportConfig");
    return {record.required<std::string>("sourcePath"),
            record.required<std::string>("outPath"),
            record.optional<std::string>("baseStemPath"),
            record.optional<std::uint32_t>("baseAudioIndex"),
            record.required<std::vector<velmiran::DubTakeInput>>("takes"),
            record.required<double>("durationSec"),
            record.required<std::uint32_t>("width"),
            record.required<std::uint32_t>("height"),
            record.required<double>("fps"),
            record.or_default<std::string>("quality", "high"),
            record.or_default<std::string>("codec", "auto"),
            record.optional<std::uint32_t>("videoBitrateKbps"),
            record.optional<std::uint32_t>("audioBitrateKbps"),
            record.or_default<std::string>("audioScope", "mix"),
            record.optional<double>("startSec"),
            record.or_default<bool>("loudnorm", false)};
  }
};

}  // namespace shell

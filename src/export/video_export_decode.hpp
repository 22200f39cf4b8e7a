/*
 * Builds the export's argument structs from JSON: the whole ExportConfig with its nested stem mix
 * and watermark, and the band metadata with its colours. The record decoders read fields by their
 * camelCase names and list them in a brace initialiser, so a struct is filled by position. Adding,
 * removing or moving a member therefore means changing its decoder in the same place. Nested types
 * have their own specialisations, which stand above the ones using them, because a specialisation
 * must be declared before a use that would instantiate the general template.
 */
#pragma once

#include "commands/record_checks.hpp"
#include "commands/record_fields.hpp"
#include "export/video_export.hpp"

namespace shell {

template <>
struct Decoder<velmiran::WatermarkExportConfig> {
  static velmiran::WatermarkExportConfig decode(const Json& value) {
    const RecordReader record(value, "WatermarkExportConfig",
                              {"xPct", "yPct", "widthPct", "opacity"});
    // The numbers are passed on without a range check here; percentages stay as sent.
    return {record.required<double>("xPct"), record.required<double>("yPct"),
            record.required<double>("widthPct"), record.required<double>("opacity")};
  }
};

template <>
struct Decoder<velmiran::StemMixEntry> {
  static velmiran::StemMixEntry decode(const Json& value) {
    const RecordReader record(value, "StemMixEntry", {"filePath", "volume"});
    return {record.required<std::string>("filePath"), record.required<double>("volume")};
  }
};

template <>
struct Decoder<velmiran::StemMixConfig> {
  static velmiran::StemMixConfig decode(const Json& value) {
    const RecordReader record(value, "StemMixConfig",
                              {"stems", "useOriginalAudio", "originalVolume", "silent"});
    return {record.required<std::vector<velmiran::StemMixEntry>>("stems"),
            record.required<bool>("useOriginalAudio"), record.required<double>("originalVolume"),
            record.required<bool>("silent")};
  }
};

template <>
struct Decoder<velmiran::ExportConfig> {
  static velmiran::ExportConfig decode(const Json& value) {
    const RecordReader record(value, "ExportConfig");
    // required wants the key, optional leaves the member without a value when none is given, and
    // or_default supplies the value written here. Every member gets an initialiser, so the
    // defaults in ExportConfig itself do not apply; the ones here repeat them and must be kept
    // equal. Neighbours of one type, such as videoDrawX and videoDrawY, could be swapped without a
    // compile error.
    return {record.required<std::string>("videoSourcePath"),
            record.required<std::string>("outputPath"),
            record.required<std::uint32_t>("width"),
            record.required<std::uint32_t>("height"),
            record.required<std::uint32_t>("fps"),
            record.required<std::string>("encoder"),
            record.required<std::string>("quality"),
            record.optional<std::uint32_t>("videoBitrateKbps"),
            record.required<double>("videoVolume"),
            record.required<std::uint32_t>("totalFrames"),
            record.required<double>("inPoint"),
            record.required<std::uint32_t>("bandHeight"),
            record.required<std::uint32_t>("bandY"),
            record.required<std::int32_t>("videoDrawX"),
            record.required<std::int32_t>("videoDrawY"),
            record.required<std::uint32_t>("videoDrawWidth"),
            record.required<std::uint32_t>("videoDrawHeight"),
            record.optional<std::uint32_t>("videoCropX"),
            record.optional<std::uint32_t>("videoCropY"),
            record.optional<std::uint32_t>("videoCropWidth"),
            record.optional<std::uint32_t>("videoCropHeight"),
            record.required<std::uint8_t>("bgColorR"),
            record.required<std::uint8_t>("bgColorG"),
            record.required<std::uint8_t>("bgColorB"),
            record.or_default<bool>("videoBgBlur", false),
            record.required<std::vector<std::uint32_t>>("audioTrackIndices"),
            record.or_default<bool>("audioFallbackToFirst", false),
            record.or_default<bool>("sourceIsHdr", false),
            record.or_default<double>("bandScaleY", 1.0),
            record.optional<velmiran::StemMixConfig>("stemMix"),
            record.optional<velmiran::WatermarkExportConfig>("watermark")};
  }
};

// [r, g, b], each 0 to 255.
template <>
struct Decoder<velmiran::Rgb> {
  static velmiran::Rgb decode(const Json& value) {
    // The length is checked here, so the three indexings below stay in range.
    const auto& rgb = velmiran::fixed_array(value, 3, "an array of length 3");
    // The shell:: prefix is needed: inside this struct a bare decode would find the static member,
    // which hides the free template.
    return {shell::decode<std::uint8_t>(rgb[0]), shell::decode<std::uint8_t>(rgb[1]),
            shell::decode<std::uint8_t>(rgb[2])};
  }
};

template <>
struct Decoder<velmiran::BandMetadata> {
  static velmiran::BandMetadata decode(const Json& value) {
    const RecordReader record(value, "BandMetadata");
    // set_band_sidebar works out the bytes it needs from the band height and sidebar width, and
    // refuses the sidebar if either is 0.
    return {record.required<std::uint32_t>("bandHeight"),
            record.required<std::uint32_t>("viewportWidth"),
            record.required<std::uint32_t>("sidebarWidth"),
            record.required<double>("pixelsPerSecond"),
            record.required<double>("playheadRatio"),
            record.required<velmiran::Rgb>("playheadColor"),
            record.required<std::uint32_t>("playheadWidth"),
            record.required<velmiran::Rgb>("backgroundColor"),
            record.required<std::uint32_t>("rangeStart"),
            record.required<std::uint32_t>("rangeEnd")};
  }
};

}  // namespace shell

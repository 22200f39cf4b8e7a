/*
 * Turns the JSON arguments of a clip extract and of a preview frame into their structs, reading
 * each field by its camelCase name.
 */
#pragma once

#include "export/video_clip.hpp"
#include "shell/decode.hpp"

namespace shell {

template <>
struct Decoder<velmiran::VideoClipArgs> {
  static velmiran::VideoClipArgs decode(const Json& value) {
    const RecordReader record(value, "VideoClipArgs");
    // The braces fill the struct by position, so this order must follow its members; strings
    // swapped among themselves would still compile.
    return {record.required<std::string>("projectId"),
            record.required<std::string>("srcPath"),
            record.required<std::string>("destFilename"),
            record.required<double>("startSec"),
            record.required<double>("endSec"),
            record.required<bool>("sourceIsHdr")};
  }
};

template <>
struct Decoder<velmiran::PreviewFrameArgs> {
  static velmiran::PreviewFrameArgs decode(const Json& value) {
    const RecordReader record(value, "PreviewFrameArgs");
    return {record.required<std::string>("srcPath"), record.required<double>("timeSec"),
            record.required<std::uint32_t>("width")};
  }
};

}  // namespace shell

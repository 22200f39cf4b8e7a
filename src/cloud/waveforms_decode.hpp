/*
 * Turns the JSON arguments of the two cloud waveform commands into their structs through
 * specialisations of `shell::Decoder`. Each wraps the value in a `RecordReader` under the struct's
 * name and reads the camelCase keys into the fields.
 */
#pragma once

#include "cloud/waveforms.hpp"
#include "shell/decode.hpp"

namespace shell {

template <>
struct Decoder<velmiran::DownloadCloudWaveformArgs> {
  static velmiran::DownloadCloudWaveformArgs decode(const Json& value) {
    const RecordReader record(value, "DownloadCloudWaveformArgs");
    // The values fill the struct by position, so their order must follow the field declarations:
    // two swapped strings would still compile. The braces also read them from left to right.
    return {record.required<std::string>("projectId"), record.required<std::string>("url"),
            record.required<std::string>("bearerToken"),
            record.required<std::string>("expectedSourcePath"),
            record.optional<std::string>("kind")};
  }
};

template <>
struct Decoder<velmiran::UploadCloudWaveformArgs> {
  static velmiran::UploadCloudWaveformArgs decode(const Json& value) {
    const RecordReader record(value, "UploadCloudWaveformArgs");
    return {record.required<std::string>("projectId"),
            record.required<std::string>("sourcePath"),
            record.required<std::string>("sentinel"),
            record.required<std::string>("shareMediaKey"),
            record.required<std::string>("bearerToken"),
            record.required<std::string>("baseUrl"),
            record.optional<std::string>("secondarySourcePath"),
            record.optional<std::string>("kind"),
            record.optional<std::string>("cacheIdentity")};
  }
};

}  // namespace shell

/*
 * Decodes the JSON record of `download_cloud_media`; its five required fields are read in the
 * struct's declaration order, because the braces fill it by position.
 */
#pragma once

#include "cloud/media.hpp"
#include "shell/decode.hpp"

namespace shell {

template <>
struct Decoder<velmiran::CloudMediaDownloadArgs> {
  static velmiran::CloudMediaDownloadArgs decode(const Json& value) {
    const RecordReader record(value, "CloudMediaDownloadArgs");
    return {record.required<std::string>("projectId"), record.required<std::string>("videoUrl"),
            record.required<std::string>("audioUrl"), record.required<std::string>("bearerToken"),
            record.required<double>("totalDurationSec")};
  }
};

}  // namespace shell

/*
 * Turns the JSON arguments of the two thumbnail commands into their structs, reading each field as
 * a required string under its camelCase key.
 */
#pragma once

#include "cloud/thumbnails.hpp"
#include "shell/decode.hpp"

namespace shell {

template <>
struct Decoder<velmiran::UploadCloudThumbnailArgs> {
  static velmiran::UploadCloudThumbnailArgs decode(const Json& value) {
    const RecordReader record(value, "UploadCloudThumbnailArgs");
    // The braces fill the struct by position, so the reads must follow the order in which its
    // fields are declared; all are strings, and a swap would still compile.
    return {record.required<std::string>("projectId"),
            record.required<std::string>("shareMediaKey"),
            record.required<std::string>("bearerToken"), record.required<std::string>("baseUrl")};
  }
};

template <>
struct Decoder<velmiran::DownloadCloudThumbnailArgs> {
  static velmiran::DownloadCloudThumbnailArgs decode(const Json& value) {
    const RecordReader record(value, "DownloadCloudThumbnailArgs");
    return {record.required<std::string>("projectId"), record.required<std::string>("url"),
            record.required<std::string>("bearerToken")};
  }
};

}  // namespace shell

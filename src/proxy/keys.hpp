#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "proxy/records.hpp"

// Source identity and the keys that name proxy folders and cache entries: 64 lower-case hex
// digits of SHA-256 over fixed texts. The texts are an on-disk format: changing one orphans
// every cached folder. Pure functions of the file system's current state; any thread.
namespace velmiran {

// sha256("<canonical path>:<mtime seconds>:<size>"). Errors: "canonicalize: <cause>",
// "metadata: <cause>". A path that is not valid UTF-8 is hashed with U+FFFD in place of its
// invalid bytes, so two such names may share a key if they also match in time and size.
Result<std::string> source_key(const std::filesystem::path& source);

// The source key itself, or for a picture-only proxy sha256("video-only-proxy1:" + key).
Result<std::string> proxy_cache_key(const std::filesystem::path& source, bool video_only);

// For a picture-only remux sha256("video-only-remux2:" + key), stems ignored; otherwise
// `remux_stems_key`.
Result<std::string> remux_cache_key(const std::filesystem::path& source,
                                    const std::vector<StemPathArg>& stems, bool video_only);

// sha256("remux5:" + key + "|<descriptor>" for each stem in byte order), a descriptor being
// "<stemId>:<mtime seconds>:<size>", or "<stemId>:0:0" for a stem that cannot be read.
Result<std::string> remux_stems_key(const std::filesystem::path& source,
                                    const std::vector<StemPathArg>& stems);

// sha256("share1:<key>|share-h264-720-crf23-v1|<descriptors in byte order, joined by ','>").
// A stem that cannot be read fails with the system's text alone.
Result<std::string> share_media_key(const std::filesystem::path& source,
                                    const std::vector<StemPathArg>& stems);

}  // namespace velmiran

#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commands/result.hpp"
#include "proxy/jobs.hpp"
#include "proxy/records.hpp"

// Stem renditions: a stem that became ready while a remux plays is encoded as one more HLS
// audio rendition inside the remux folder, announced in its master playlist, and the folder
// moves to the key of the enlarged stem list.
namespace velmiran {

// Encodes, in `folder`, every stem rendition that is not complete yet ("output_stem_<id>.m3u8"
// closed by "#EXT-X-ENDLIST"), then rewrites "master.m3u8" (through "master.m3u8.tmp") so that it
// announces each one. Blocking: FFmpeg runs to its end per stem.
Result<Nothing> add_stem_rendition(const std::filesystem::path& folder,
                                   const std::vector<StemPathArg>& stems,
                                   const std::filesystem::path& ffmpeg);

// The command `proxy_add_stem_rendition`: answers the remux's new key (the old one when the
// stem list gives the same key).
Result<std::string> proxy_add_stem_rendition(const ProxyContext& context,
                                             const AddStemRenditionArgs& args);

}  // namespace velmiran

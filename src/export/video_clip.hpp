#pragma once

#include <cstdint>
#include <string>

#include "platform/shared_flag.hpp"

namespace velmiran {

// The argument `args` of `run_video_clip_extract`: a range of a source cut into the project's
// clips folder.
struct VideoClipArgs {
  std::string project_id;
  std::string src_path;
  std::string dest_filename;  // file name inside the clips folder, extension included
  double start_sec;
  double end_sec;
  bool source_is_hdr;  // the clip keeps HDR as 10-bit HEVC
};

// The argument `args` of `video_preview_frame`: one frame of a video as a JPEG image.
struct PreviewFrameArgs {
  std::string src_path;
  double time_sec;
  std::uint32_t width;  // pixels; the height follows the picture's aspect ratio
};

// Managed state: the cancel flag of clip extraction, shared with the running extraction.
struct VideoClipState {
  SharedFlag cancel = lowered_flag();
};

}  // namespace velmiran

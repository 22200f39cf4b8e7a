#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "export/ffmpeg_progress.hpp"
#include "ffmpeg/setup.hpp"
#include "platform/shared_flag.hpp"
#include "proxy/states.hpp"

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

// Managed state: the cancel flag of clip extraction, shared with the running extraction, and
// whether one runs (one at a time: a second would share the flag).
struct VideoClipState {
  SharedFlag cancel = lowered_flag();
  std::atomic<bool> running{false};
};

// "media/clips/<projectId>" in `data_dir`, created. Errors: "invalid project_id: {}",
// "mkdir clips failed: {}".
Result<std::filesystem::path> project_clips_dir(const std::filesystem::path& data_dir,
                                                const std::string& project_id);

// The FFmpeg arguments (without the program) of one extraction attempt into `output`.
std::vector<std::string> clip_ffmpeg_args(const VideoClipArgs& args, HwAccel family,
                                          const std::string& output);

// The extraction after its checks: the family's encoder, then libx264/libx265 on failure. FFmpeg
// writes a hidden temporary file beside `output`, renamed over it on success only, so a file
// already at `output` is never lost. The path on success, none when cancelled.
Result<std::optional<std::string>> run_clip_ffmpeg(const VideoClipArgs& args,
                                                   const std::filesystem::path& output,
                                                   const SharedFlag& cancel, const EventSink& emit,
                                                   const std::filesystem::path& ffmpeg,
                                                   HwAccel family);

// The whole command: checks, the clips folder, one extraction at a time.
Result<std::optional<std::string>> run_video_clip_extract(VideoClipState& state,
                                                          const std::filesystem::path& data_dir,
                                                          FfmpegState& ffmpeg, HwAccel family,
                                                          const VideoClipArgs& args,
                                                          const EventSink& emit);

// Removes one clip file (a regular file only): true when removed.
Result<bool> delete_project_clip_file(const std::filesystem::path& data_dir,
                                      const std::string& project_id, const std::string& filename);
// Removes the project's clips folder.
Result<Nothing> delete_project_clips(const std::filesystem::path& data_dir,
                                     const std::string& project_id);

// The FFmpeg arguments of a preview frame (JPEG on standard output).
std::vector<std::string> preview_frame_args(const PreviewFrameArgs& args, bool hdr_tone_map);
// "data:image/jpeg;base64,…" of one frame.
Result<std::string> video_preview_frame(const std::filesystem::path& ffmpeg, bool zscale,
                                        const PreviewFrameArgs& args, bool source_is_hdr);

}  // namespace velmiran

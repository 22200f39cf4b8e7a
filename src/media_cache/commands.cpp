/*
 * Builds the table that ties the waveform and thumbnail command names to the functions that carry
 * them out. An entry holds the name, the way it runs, the function and then one source for each
 * parameter: the app, shared state or a named argument of the call. The thumbnail jobs that start
 * FFmpeg are entered as task_then_pool, the other commands as task.
 */
#include "commands/dispatcher.hpp"
#include "ffmpeg/setup.hpp"
#include "media_cache/thumbnails.hpp"
#include "media_cache/waveforms_decode.hpp"

// Waveforms and thumbnails. Jobs that run FFmpeg run on the blocking pool.

namespace velmiran {

CommandTable media_cache_commands() {
  // The sources must stand in the order of the function's parameters, since the quoted names play
  // no part in the matching. set_custom_project_thumbnail takes the project before the image,
  // while set_project_thumbnail_from_frame takes the video before the project; two swapped strings
  // would still compile.
  static const Command commands[] = {
      command("clear_project_thumbnail_lock", Runs::task, clear_project_thumbnail_lock, the_app(),
              arg<std::string>("projectId")),
      command("delete_thumbnail", Runs::task, delete_thumbnail, the_app(),
              arg<std::string>("projectId")),
      command("delete_waveform_cache", Runs::task, delete_waveform_cache, the_app(),
              arg<std::string>("projectId")),
      command("extract_video_frames", Runs::task_then_pool, extract_video_frames, the_app(),
              state<FfmpegState>("ffmpegState"), arg<std::string>("videoPath"),
              arg<std::string>("projectId"), arg<std::uint32_t>("count")),
      command("get_or_generate_thumbnail", Runs::task_then_pool, get_or_generate_thumbnail,
              the_app(), state<FfmpegState>("ffmpegState"), arg<std::string>("videoPath"),
              arg<std::string>("projectId"), arg_or<bool>("cachedOnly", false)),
      command("get_waveform_cache_info", Runs::task, get_waveform_cache_info, the_app(),
              arg<std::string>("projectId"), optional_arg<std::string>("kind")),
      command("get_waveform_tiles", Runs::task, get_waveform_tiles, the_app(),
              arg<std::string>("projectId"), arg<std::vector<std::uint32_t>>("tileIndices"),
              optional_arg<std::string>("kind")),
      command("save_waveform_cache", Runs::task, save_waveform_cache, the_app(),
              arg<std::string>("projectId"), arg<WaveformCachePayload>("payload"),
              optional_arg<std::string>("kind")),
      command("set_custom_project_thumbnail", Runs::task_then_pool, set_custom_project_thumbnail,
              the_app(), state<FfmpegState>("ffmpegState"), arg<std::string>("projectId"),
              arg<std::string>("sourceImagePath")),
      command("set_project_thumbnail_from_frame", Runs::task_then_pool,
              set_project_thumbnail_from_frame, the_app(), state<FfmpegState>("ffmpegState"),
              arg<std::string>("videoPath"), arg<std::string>("projectId"),
              arg<double>("frameTime")),
  };
  return {"waveforms and thumbnails", commands, join_failure};
}

}  // namespace velmiran

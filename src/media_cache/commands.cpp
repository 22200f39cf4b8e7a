#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "media_cache/thumbnails.hpp"
#include "media_cache/waveforms_decode.hpp"

// Waveforms and thumbnails. Parameters are prepared in the order listed; the first that fails
// answers the call.

namespace velmiran {
namespace {

const Command commands[] = {
    {"clear_project_thumbnail_lock", Runs::task,
     [](Call& call) {
       return answer(clear_project_thumbnail_lock(call.app(), call.arg<std::string>("projectId")));
     }},
    {"delete_thumbnail", Runs::task,
     [](Call& call) {
       return answer(delete_thumbnail(call.app(), call.arg<std::string>("projectId")));
     }},
    {"delete_waveform_cache", Runs::task,
     [](Call& call) {
       return answer(delete_waveform_cache(call.app(), call.arg<std::string>("projectId")));
     }},
    {"extract_video_frames", Runs::task,
     [](Call& call) {
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto video = call.arg<std::string>("videoPath");
       auto project_id = call.arg<std::string>("projectId");
       auto count = call.arg<std::uint32_t>("count");
       return answer_from_blocking_job(
           call, [&app = call.app(), &ffmpeg, video, project_id, count] {
             return answer(extract_video_frames(app, ffmpeg, video, project_id, count));
           });
     }},
    {"get_or_generate_thumbnail", Runs::task,
     [](Call& call) {
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto video = call.arg<std::string>("videoPath");
       auto project_id = call.arg<std::string>("projectId");
       const bool cached_only = call.optional_arg<bool>("cachedOnly").value_or(false);
       return answer_from_blocking_job(
           call, [&app = call.app(), &ffmpeg, video, project_id, cached_only] {
             return answer(get_or_generate_thumbnail(app, ffmpeg, video, project_id, cached_only));
           });
     }},
    {"get_waveform_cache_info", Runs::task,
     [](Call& call) {
       auto project_id = call.arg<std::string>("projectId");
       auto kind = call.optional_arg<std::string>("kind");
       return answer(get_waveform_cache_info(call.app(), project_id, kind));
     }},
    {"get_waveform_tiles", Runs::task,
     [](Call& call) {
       auto project_id = call.arg<std::string>("projectId");
       auto indices = call.arg<std::vector<std::uint32_t>>("tileIndices");
       auto kind = call.optional_arg<std::string>("kind");
       return answer(get_waveform_tiles(call.app(), project_id, indices, kind));
     }},
    {"save_waveform_cache", Runs::task,
     [](Call& call) {
       auto project_id = call.arg<std::string>("projectId");
       auto payload = call.arg<WaveformCachePayload>("payload");
       auto kind = call.optional_arg<std::string>("kind");
       return answer(save_waveform_cache(call.app(), project_id, payload, kind));
     }},
    {"set_custom_project_thumbnail", Runs::task,
     [](Call& call) {
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto project_id = call.arg<std::string>("projectId");
       auto image = call.arg<std::string>("sourceImagePath");
       return answer_from_blocking_job(call, [&app = call.app(), &ffmpeg, project_id, image] {
         return answer(set_custom_project_thumbnail(app, ffmpeg, project_id, image));
       });
     }},
    {"set_project_thumbnail_from_frame", Runs::task,
     [](Call& call) {
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto video = call.arg<std::string>("videoPath");
       auto project_id = call.arg<std::string>("projectId");
       auto time = call.arg<double>("frameTime");
       return answer_from_blocking_job(call, [&app = call.app(), &ffmpeg, video, project_id, time] {
         return answer(set_project_thumbnail_from_frame(app, ffmpeg, video, project_id, time));
       });
     }},
};

}  // namespace

std::span<const Command> media_cache_commands() {
  return commands;
}

}  // namespace velmiran

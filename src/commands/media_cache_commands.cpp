/*
 * Declares the media cache commands as a constant table of name, place to run and preparing
 * function. Each preparing function asks the Call for its states and arguments one after the
 * other, then returns the result of not_available. All the entries are Runs::task, so run_command
 * prepares and runs them inside a task spawned on the app's runtime, not on the calling thread.
 */
#include "commands/table.hpp"
#include "ffmpeg_setup.hpp"
#include "waveform_cache_decode.hpp"

// Waveforms and thumbnails. Parameters are prepared in the order listed; the first that fails
// answers the call.

namespace velmiran {
namespace {

// Must keep static storage: the task that run_command spawns holds a reference to its entry and
// may use it after run_command has returned.
const Command commands[] = {
    {"clear_project_thumbnail_lock", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       // Reached only once the parameters above have been prepared; a failure there leaves the
       // function early.
       return not_available(call);
     }},
    {"delete_thumbnail", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       return not_available(call);
     }},
    {"delete_waveform_cache", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       return not_available(call);
     }},
    {"extract_video_frames", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("videoPath");
       call.arg<std::string>("projectId");
       // Read last: when videoPath and count are both of the wrong type, the call is answered for
       // videoPath and count is never looked at.
       call.arg<std::uint32_t>("count");
       return not_available(call);
     }},
    {"get_or_generate_thumbnail", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("videoPath");
       call.arg<std::string>("projectId");
       call.optional_arg<bool>("cachedOnly");
       return not_available(call);
     }},
    {"get_waveform_cache_info", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.optional_arg<std::string>("kind");
       return not_available(call);
     }},
    {"get_waveform_tiles", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<std::vector<std::uint32_t>>("tileIndices");
       call.optional_arg<std::string>("kind");
       return not_available(call);
     }},
    {"save_waveform_cache", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<WaveformCachePayload>("payload");
       call.optional_arg<std::string>("kind");
       return not_available(call);
     }},
    {"set_custom_project_thumbnail", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("projectId");
       call.arg<std::string>("sourceImagePath");
       return not_available(call);
     }},
    {"set_project_thumbnail_from_frame", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("videoPath");
       call.arg<std::string>("projectId");
       call.arg<double>("frameTime");
       return not_available(call);
     }},
};

}  // namespace

// The span views the table and owns nothing; it stays valid because the table lives as long as the
// program.
std::span<const Command> media_cache_commands() {
  return commands;
}

}  // namespace velmiran

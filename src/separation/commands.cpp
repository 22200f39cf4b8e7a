#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "separation/local/acquire.hpp"
#include "separation/local/run.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"cancel_local_separation", Runs::task,
     [](Call& call) {
       call.state<LocalSepChild>("childState");
       call.state<LocalSepCancel>("cancel");
       return not_available(call);
     }},
    {"cancel_separation", Runs::task,
     [](Call& call) {
       call.arg<std::string>("jobId");
       call.arg<std::string>("bearerToken");
       call.arg<std::string>("baseUrl");
       return not_available(call);
     }},
    {"cleanup_separation_cache_orphans", Runs::task,
     [](Call& call) { return not_available(call); }},
    {"cleanup_stem_orphans", Runs::task,
     [](Call& call) {
       call.arg<std::vector<std::string>>("keepProjectIds");
       return not_available(call);
     }},
    {"delete_stem_file", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<std::string>("stemId");
       return not_available(call);
     }},
    {"delete_temp_separation_audio", Runs::task,
     [](Call& call) {
       call.arg<std::string>("path");
       return not_available(call);
     }},
    {"download_separation_stem", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<std::string>("stemId");
       call.arg<std::string>("stemKind");
       call.arg<std::string>("downloadUrl");
       call.arg<std::string>("bearerToken");
       return not_available(call);
     }},
    {"export_stem_file", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<std::string>("stemFileName");
       call.arg<std::string>("destPath");
       return not_available(call);
     }},
    {"extract_audio_for_separation", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("videoPath");
       call.arg<std::uint32_t>("audioIndex");
       call.optional_arg<std::uint32_t>("sampleRate");
       call.optional_arg<std::string>("progressEvent");
       call.optional_arg<double>("totalDurationSeconds");
       return not_available(call);
     }},
    {"extract_center_cut_track", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("projectId");
       call.arg<std::string>("videoPath");
       call.arg<std::uint32_t>("audioIndex");
       call.arg<std::string>("stemId");
       call.optional_arg<std::string>("assumeLayout");
       call.optional_arg<double>("totalDurationSeconds");
       return not_available(call);
     }},
    {"import_audio_track", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("projectId");
       call.arg<std::string>("srcPath");
       call.arg<std::string>("stemId");
       return not_available(call);
     }},
    {"local_sep_cleanup_orphans", Runs::task,
     [](Call& call) {
       call.arg<std::vector<std::string>>("keepIds");
       return not_available(call);
     }},
    {"local_sep_detect_hardware", Runs::task, [](Call& call) { return not_available(call); }},
    {"local_sep_ensure_assets", Runs::task,
     [](Call& call) {
       call.state<LocalSepCancel>("cancel");
       call.state<LocalSepPause>("pause");
       call.arg<std::vector<std::string>>("modelIds");
       return not_available(call);
     }},
    {"local_sep_ensure_model", Runs::task,
     [](Call& call) {
       call.arg<std::string>("modelId");
       return not_available(call);
     }},
    {"local_sep_ensure_runtime", Runs::task, [](Call& call) { return not_available(call); }},
    {"local_sep_list_catalog", Runs::task, [](Call& call) { return not_available(call); }},
    {"local_sep_list_models", Runs::task, [](Call& call) { return not_available(call); }},
    {"local_sep_list_pipelines", Runs::task, [](Call& call) { return not_available(call); }},
    {"local_sep_model_sample_rate", Runs::task,
     [](Call& call) {
       call.arg<std::string>("modelId");
       return not_available(call);
     }},
    {"local_sep_pause_download", Runs::task,
     [](Call& call) {
       call.state<LocalSepPause>("pause");
       return not_available(call);
     }},
    {"local_sep_resume_download", Runs::task,
     [](Call& call) {
       call.state<LocalSepPause>("pause");
       return not_available(call);
     }},
    {"local_sep_runtime_status", Runs::task, [](Call& call) { return not_available(call); }},
    {"local_sep_upgrade_runtime_cuda", Runs::task, [](Call& call) { return not_available(call); }},
    {"start_local_separation", Runs::task,
     [](Call& call) {
       call.state<LocalSepChild>("childState");
       call.arg<std::string>("projectId");
       call.arg<std::string>("modelId");
       call.arg<std::string>("inWav");
       call.arg<std::string>("stemId");
       call.optional_arg<std::string>("pipelineId");
       return not_available(call);
     }},
    {"upload_audio_for_separation", Runs::task,
     [](Call& call) {
       call.arg<std::string>("audioPath");
       call.arg<std::string>("bearerToken");
       call.arg<std::string>("payloadJson");
       call.arg<std::string>("baseUrl");
       return not_available(call);
     }},
};

}  // namespace

std::span<const Command> separation_commands() {
  return commands;
}

}  // namespace velmiran

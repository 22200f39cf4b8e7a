#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "separation/local/acquire.hpp"
#include "separation/local/run.hpp"

namespace velmiran {

CommandTable separation_commands() {
  static const Command commands[] = {
      unavailable("cancel_local_separation", Runs::task, state<LocalSepChild>("childState"),
                  state<LocalSepCancel>("cancel")),
      unavailable("cancel_separation", Runs::task, arg<std::string>("jobId"),
                  arg<std::string>("bearerToken"), arg<std::string>("baseUrl")),
      unavailable("cleanup_separation_cache_orphans", Runs::task),
      unavailable("cleanup_stem_orphans", Runs::task,
                  arg<std::vector<std::string>>("keepProjectIds")),
      unavailable("delete_stem_file", Runs::task, arg<std::string>("projectId"),
                  arg<std::string>("stemId")),
      unavailable("delete_temp_separation_audio", Runs::task, arg<std::string>("path")),
      unavailable("download_separation_stem", Runs::task, arg<std::string>("projectId"),
                  arg<std::string>("stemId"), arg<std::string>("stemKind"),
                  arg<std::string>("downloadUrl"), arg<std::string>("bearerToken")),
      unavailable("export_stem_file", Runs::task, arg<std::string>("projectId"),
                  arg<std::string>("stemFileName"), arg<std::string>("destPath")),
      unavailable("extract_audio_for_separation", Runs::task, state<FfmpegState>("ffmpegState"),
                  arg<std::string>("videoPath"), arg<std::uint32_t>("audioIndex"),
                  optional_arg<std::uint32_t>("sampleRate"),
                  optional_arg<std::string>("progressEvent"),
                  optional_arg<double>("totalDurationSeconds")),
      unavailable("extract_center_cut_track", Runs::task, state<FfmpegState>("ffmpegState"),
                  arg<std::string>("projectId"), arg<std::string>("videoPath"),
                  arg<std::uint32_t>("audioIndex"), arg<std::string>("stemId"),
                  optional_arg<std::string>("assumeLayout"),
                  optional_arg<double>("totalDurationSeconds")),
      unavailable("import_audio_track", Runs::task, state<FfmpegState>("ffmpegState"),
                  arg<std::string>("projectId"), arg<std::string>("srcPath"),
                  arg<std::string>("stemId")),
      unavailable("local_sep_cleanup_orphans", Runs::task,
                  arg<std::vector<std::string>>("keepIds")),
      unavailable("local_sep_detect_hardware", Runs::task),
      unavailable("local_sep_ensure_assets", Runs::task, state<LocalSepCancel>("cancel"),
                  state<LocalSepPause>("pause"), arg<std::vector<std::string>>("modelIds")),
      unavailable("local_sep_ensure_model", Runs::task, arg<std::string>("modelId")),
      unavailable("local_sep_ensure_runtime", Runs::task),
      unavailable("local_sep_list_catalog", Runs::task),
      unavailable("local_sep_list_models", Runs::task),
      unavailable("local_sep_list_pipelines", Runs::task),
      unavailable("local_sep_model_sample_rate", Runs::task, arg<std::string>("modelId")),
      unavailable("local_sep_pause_download", Runs::task, state<LocalSepPause>("pause")),
      unavailable("local_sep_resume_download", Runs::task, state<LocalSepPause>("pause")),
      unavailable("local_sep_runtime_status", Runs::task),
      unavailable("local_sep_upgrade_runtime_cuda", Runs::task),
      unavailable("start_local_separation", Runs::task, state<LocalSepChild>("childState"),
                  arg<std::string>("projectId"), arg<std::string>("modelId"),
                  arg<std::string>("inWav"), arg<std::string>("stemId"),
                  optional_arg<std::string>("pipelineId")),
      unavailable("upload_audio_for_separation", Runs::task, arg<std::string>("audioPath"),
                  arg<std::string>("bearerToken"), arg<std::string>("payloadJson"),
                  arg<std::string>("baseUrl")),
  };
  return {"stem separation", commands};
}

}  // namespace velmiran

/*
 * Binds the names of the stem separation commands to the functions that carry them out. Each entry
 * gives a name, a Runs mode, a function and the source of each of its arguments: the app, the
 * event sink, a shared state or a named value from the caller. Commands work together through the
 * states they name. Starting and cancelling a local separation both take LocalSepChild, asset
 * downloads take the LocalSepCancel that the cancel command also takes, and pausing or resuming
 * takes the same LocalSepPause as those downloads. The three commands that run FFmpeg on a source
 * file take FfmpegState.
 */
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "separation/audio_import.hpp"
#include "separation/center_cut.hpp"
#include "separation/cloud_upload.hpp"
#include "separation/extraction.hpp"
#include "separation/local/local_commands.hpp"
#include "separation/stem_download.hpp"
#include "separation/stem_files.hpp"

namespace velmiran {
namespace {

// The command's entry: the download with its standard limits.
Result<std::string> download_stem(const shell::App& app, const EventSink& events,
                                  const std::string& project_id, const std::string& stem_id,
                                  const std::string& stem_kind, const std::string& download_url,
                                  const std::string& bearer_token) {
  // The table binds this wrapper, with exactly the seven parameters it supplies, rather than the
  // download function itself. A function passed by address does not bring default arguments along,
  // so anything beyond these seven has to be settled in this call.
  return download_separation_stem(app, events, project_id, stem_id, stem_kind, download_url,
                                  bearer_token);
}

}  // namespace

// To add a command, write its function and give it one entry here. An entry's binders must follow
// the function's parameter order, and optional_arg goes with a std::optional parameter: in
// extract_center_cut_track, "assumeLayout" and "totalDurationSeconds" fill the last two, and
// leaving them out means no forced layout and no progress events.
CommandTable separation_commands() {
  // Static, so the entries are built once, on the first call, and still exist after the function
  // returns. The quoted argument names are the keys callers must use, so renaming a C++ parameter
  // changes nothing for them, while changing a string here does. Several neighbouring arguments
  // share the type std::string, as "jobId", "bearerToken" and "baseUrl" do for cancel_separation;
  // swapping two of them would still compile and send the wrong values. Entries stand in
  // alphabetical order of command name. Only hardware detection, pausing and resuming use
  // Runs::task; the others use Runs::task_then_pool.
  static const Command commands[] = {
      command("cancel_local_separation", Runs::task_then_pool, cancel_local_separation,
              state<LocalSepChild>("childState"), state<LocalSepCancel>("cancel")),
      command("cancel_separation", Runs::task_then_pool, cancel_separation,
              arg<std::string>("jobId"), arg<std::string>("bearerToken"),
              arg<std::string>("baseUrl")),
      command("cleanup_separation_cache_orphans", Runs::task_then_pool,
              cleanup_separation_cache_orphans, the_app()),
      command("cleanup_stem_orphans", Runs::task_then_pool, cleanup_stem_orphans, the_app(),
              arg<std::vector<std::string>>("keepProjectIds")),
      command("delete_stem_file", Runs::task_then_pool, delete_stem_file, the_app(),
              arg<std::string>("projectId"), arg<std::string>("stemId")),
      command("delete_temp_separation_audio", Runs::task_then_pool, delete_temp_separation_audio,
              the_app(), arg<std::string>("path")),
      command("download_separation_stem", Runs::task_then_pool, download_stem, the_app(),
              event_sink(), arg<std::string>("projectId"), arg<std::string>("stemId"),
              arg<std::string>("stemKind"), arg<std::string>("downloadUrl"),
              arg<std::string>("bearerToken")),
      command("export_stem_file", Runs::task_then_pool, export_stem_file, the_app(),
              arg<std::string>("projectId"), arg<std::string>("stemFileName"),
              arg<std::string>("destPath")),
      command("extract_audio_for_separation", Runs::task_then_pool, extract_audio_for_separation,
              the_app(), event_sink(), state<FfmpegState>("ffmpegState"),
              arg<std::string>("videoPath"), arg<std::uint32_t>("audioIndex"),
              optional_arg<std::uint32_t>("sampleRate"), optional_arg<std::string>("progressEvent"),
              optional_arg<double>("totalDurationSeconds")),
      command("extract_center_cut_track", Runs::task_then_pool, extract_center_cut_track, the_app(),
              event_sink(), state<FfmpegState>("ffmpegState"), arg<std::string>("projectId"),
              arg<std::string>("videoPath"), arg<std::uint32_t>("audioIndex"),
              arg<std::string>("stemId"), optional_arg<std::string>("assumeLayout"),
              optional_arg<double>("totalDurationSeconds")),
      command("import_audio_track", Runs::task_then_pool, import_audio_track, the_app(),
              state<FfmpegState>("ffmpegState"), arg<std::string>("projectId"),
              arg<std::string>("srcPath"), arg<std::string>("stemId")),
      command("local_sep_cleanup_orphans", Runs::task_then_pool, local_sep_cleanup_orphans,
              the_app(), arg<std::vector<std::string>>("keepIds")),
      command("local_sep_detect_hardware", Runs::task, local_sep_detect_hardware),
      command("local_sep_ensure_assets", Runs::task_then_pool, local_sep_ensure_assets, the_app(),
              state<LocalSepCancel>("cancel"), state<LocalSepPause>("pause"),
              arg<std::vector<std::string>>("modelIds")),
      command("local_sep_ensure_model", Runs::task_then_pool, local_sep_ensure_model, the_app(),
              arg<std::string>("modelId")),
      command("local_sep_ensure_runtime", Runs::task_then_pool, local_sep_ensure_runtime,
              the_app()),
      command("local_sep_list_catalog", Runs::task_then_pool, local_sep_list_catalog, the_app()),
      command("local_sep_list_models", Runs::task_then_pool, local_sep_list_models, the_app()),
      command("local_sep_list_pipelines", Runs::task_then_pool, local_sep_list_pipelines,
              the_app()),
      command("local_sep_model_sample_rate", Runs::task_then_pool, local_sep_model_sample_rate,
              the_app(), arg<std::string>("modelId")),
      command("local_sep_pause_download", Runs::task, local_sep_pause_download,
              state<LocalSepPause>("pause")),
      command("local_sep_resume_download", Runs::task, local_sep_resume_download,
              state<LocalSepPause>("pause")),
      command("local_sep_runtime_status", Runs::task_then_pool, local_sep_runtime_status,
              the_app()),
      command("local_sep_upgrade_runtime_cuda", Runs::task_then_pool,
              local_sep_upgrade_runtime_cuda, the_app()),
      command("start_local_separation", Runs::task_then_pool, start_local_separation, the_app(),
              state<LocalSepChild>("childState"), arg<std::string>("projectId"),
              arg<std::string>("modelId"), arg<std::string>("inWav"), arg<std::string>("stemId"),
              optional_arg<std::string>("pipelineId")),
      command("upload_audio_for_separation", Runs::task_then_pool, upload_audio_for_separation,
              event_sink(), arg<std::string>("audioPath"), arg<std::string>("bearerToken"),
              arg<std::string>("payloadJson"), arg<std::string>("baseUrl")),
  };
  // The text labels the group as a whole and is not part of any command's name. The array is
  // passed entire, so a new entry needs no count updated here.
  return {"stem separation", commands};
}

}  // namespace velmiran

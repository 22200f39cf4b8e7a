/*
 * Declares the table of dubbing and audio export commands. Each row ties a command name to its
 * handler, to the way it is run, and to the sources of the handler's parameters: application,
 * shared state, named arguments, raw body or event sink. Handlers are named directly, except where
 * the incoming shape needs converting first, as `take_wav` does for the ranges to keep.
 */
#include "commands/dispatcher.hpp"
#include "export/audio_export.hpp"
#include "export/audio_export_decode.hpp"
#include "export/custom_vo_render.hpp"
#include "export/custom_vo_render_decode.hpp"
#include "export/dub_audio.hpp"
#include "export/dub_export.hpp"
#include "export/dub_export_decode.hpp"
#include "export/dub_run.hpp"
#include "export/dub_video.hpp"
#include "export/recordings.hpp"
#include "export/take_capture.hpp"
#include "export/take_peaks.hpp"
#include "ffmpeg/setup.hpp"

namespace velmiran {
namespace {

// Adapts the nested lists of the command to the pairs `write_take_wav` takes. `[[0, 48000],
// [96000, 144000]]` becomes two pairs, and an empty list stays empty. One range such as `[5]`
// refuses the whole call before anything is written. The order of the two bounds is not checked
// here.
Result<std::string> take_wav(const shell::App& app, std::string project_id, std::string capture_id,
                             std::string take_id, std::uint32_t sample_rate,
                             const std::vector<std::vector<std::uint64_t>>& keep) {
  TakeWavRequest request{
      std::move(project_id), std::move(capture_id), std::move(take_id), sample_rate, {}};
  for (const auto& range : keep) {
    if (range.size() != 2) return CommandError("keep: ranges are [from, to]");
    request.keep.emplace_back(range[0], range[1]);
  }
  return write_take_wav(app, request);
}

}  // namespace

// The sources in a row follow the handler's parameter order: `export_dub_video` takes the preview
// root, the FFmpeg state, the config and then the sink. The argument names are what callers send,
// so renaming one breaks them. The dub exports block until FFmpeg has ended, which is why they are
// not run like `cancel_dub_export`, on the main thread.
CommandTable dubbing_commands() {
  static const Command commands[] = {
      command("cancel_audio_export", Runs::task, cancel_audio_export,
              state<AudioExportState>("state")),
      command("append_take_capture", Runs::task, append_take_capture, the_app(),
              raw_body("Données binaires de prise attendues")),
      command("cancel_dub_export", Runs::main_thread, cancel_dub_export),
      command("cleanup_recordings_orphans", Runs::task, cleanup_recordings_orphans, the_app(),
              arg<std::vector<std::string>>("keepProjectIds")),
      command("delete_recordings_dir", Runs::task, delete_recordings_dir, the_app(),
              arg<std::string>("projectId")),
      command("discard_take_capture", Runs::task, discard_take_capture, the_app(),
              arg<std::string>("projectId"), arg<std::string>("captureId")),
      command("discard_custom_vo_render", Runs::main_thread, discard_custom_vo_file,
              arg<std::string>("path")),
      command("export_dub_audio", Runs::task_then_pool, export_dub_audio,
              state<FfmpegState>("ffmpegState"), arg<DubAudioExportConfig>("config"), event_sink()),
      command("export_dub_video", Runs::task_then_pool, export_dub_video,
              from_app<dub_preview_root>(), state<FfmpegState>("ffmpegState"),
              arg<DubVideoExportConfig>("config"), event_sink()),
      command("get_take_peaks", Runs::task_then_pool, get_take_peaks, arg<std::string>("filePath"),
              arg<std::uint32_t>("peaksPerSec")),
      command("render_custom_vo", Runs::task_then_pool, render_custom_vo,
              state<FfmpegState>("ffmpegState"), arg<CustomVoRenderArgs>("args"), event_sink()),
      command("run_audio_export", Runs::task_then_pool, run_audio_export,
              state<AudioExportState>("state"), state<FfmpegState>("ffmpegState"),
              arg<AudioExportArgs>("args"), event_sink()),
      command("write_take_wav", Runs::task_then_pool, take_wav, the_app(),
              arg<std::string>("projectId"), arg<std::string>("captureId"),
              arg<std::string>("takeId"), arg<std::uint32_t>("sampleRate"),
              arg<std::vector<std::vector<std::uint64_t>>>("keep")),
  };
  return {"dubbing and audio exports", commands, join_failure};
}

}  // namespace velmiran

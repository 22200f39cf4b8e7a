/*
 * Renders the started export with one FFmpeg run and reports it through events. run_video_export
 * takes the job out of ExportState, finds the tools and hands everything to render_video_export,
 * which prepares the band strip, builds the filter graph and arguments, supervises the process and
 * puts the finished file in place. FFmpeg's stderr carries both progress and messages, sorted line
 * by line, while a PreviewWatcher thread polls the folder where the same run drops preview
 * pictures. The job's temporary folder belongs to the render from the moment the job is taken.
 */
#include "export/video_render.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "export/encoders.hpp"
#include "export/export_graph.hpp"
#include "export/export_output.hpp"
#include "ffmpeg/media_input.hpp"
#include "ffmpeg/tool_run.hpp"
#include "log/file.hpp"
#include "platform/private_temp.hpp"
#include "platform/system_error_text.hpp"

namespace velmiran {
namespace {

constexpr std::string_view log_target = "velmiran::export";

constexpr std::size_t tail_lines = 60;

// Removes the export's temporary folder when the render ends, whatever the path.
struct FolderRemoval {
  std::filesystem::path folder;
  ~FolderRemoval() { platform::remove_tree_quietly(folder); }
};

// Must match the p-%06d.jpg pattern given to FFmpeg: 7 gives p-000007.jpg. Even a ten-digit index
// fits the 32 bytes.
std::string preview_name(std::uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "p-%06u.jpg", index);
  return name;
}

// "p-<u32>.jpg" (an optional '+' before the digits) → the number.
std::optional<std::uint32_t> preview_number(std::string_view name) {
  // Seven is the two-character prefix, one digit and the four-character suffix; a shorter name is
  // refused first, so the subtractions on the size cannot wrap.
  if (name.size() < 7 || name.substr(0, 2) != "p-" || name.substr(name.size() - 4) != ".jpg") {
    return std::nullopt;
  }
  auto digits = name.substr(2, name.size() - 6);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Stopping short of the end refuses p-12a.jpg, and the error code refuses a number beyond 32
  // bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

shell::Json export_progress(std::uint32_t current, std::uint32_t total,
                            const ProgressBlock& block) {
  shell::Json payload = shell::Json::object();
  payload["currentFrame"] = current;
  payload["totalFrames"] = total;
  payload["fps"] = shortest_float(block.fps);
  payload["speed"] = shortest_float(block.speed);
  payload["totalSize"] = block.total_size ? shell::Json(*block.total_size) : shell::Json(nullptr);
  return payload;
}

std::uint32_t frames_done(double out_time, double duration, std::uint32_t total_frames) {
  if (duration <= 0 || total_frames == 0) return 0;
  // A time past the end or below zero is clamped, so the count stays within the total: 2.5 s of 10
  // s with 300 frames gives 75.
  const double share = std::clamp(out_time / duration, 0.0, 1.0);
  return static_cast<std::uint32_t>(std::round(total_frames * share));
}

std::string failure_report(int code, const std::string& encoder, const ExportConfig& config,
                           const LineTail& tail) {
  return "FFmpeg a echoue (code " + std::to_string(code) + "). Encodeur: " + encoder +
         ", resolution: " + std::to_string(config.width) + "x" + std::to_string(config.height) +
         " @ " + std::to_string(config.fps) + " fps\n--- stderr (dernieres lignes) ---\n" +
         (tail.empty() ? "(aucune sortie stderr capturee)" : tail.joined());
}

void append(Arguments& to, const Arguments& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

std::uint32_t newest_preview_index(const std::filesystem::path& folder) {
  std::uint32_t newest = 0;
  std::error_code error;
  // Directory order is unspecified, so every entry is compared. A missing folder gives 0, and an
  // error midway gives the newest seen so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (auto number = preview_number(it->path().filename().string())) {
      newest = std::max(newest, *number);
    }
  }
  return newest;
}

PreviewWatcher::PreviewWatcher(std::filesystem::path folder, SharedFlag cancel, EventSink emit,
                               PreviewAnnouncement announcement) {
  // The thread owns its folder, flag and sink, but reads stop_ through this, so it must end before
  // the object does.
  thread_ = std::thread([this, folder = std::move(folder), cancel = std::move(cancel),
                         emit = std::move(emit), announcement] {
    std::uint32_t announced = 0;
    while (!stop_.load() && !cancel->load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(announcement.period);
      const std::uint32_t newest = newest_preview_index(folder);
      // The newest picture may still be being written, so the one before it is announced: newest 5
      // announces 4, and if 9 is seen next, 8 follows and 5 to 7 are skipped. Below 2 there is no
      // earlier picture, and the test also keeps newest - 1 from wrapping at 0.
      if (newest < 2 || newest - 1 <= announced) continue;
      const auto path = folder / preview_name(newest - 1);
      std::error_code unreadable;
      if (!std::filesystem::exists(path, unreadable)) continue;
      announced = newest - 1;
      emit(announcement.event, shell::Json{{"path", path.string()}, {"index", announced}});
    }
  });
}

PreviewWatcher::~PreviewWatcher() {
  // The join can wait for about one polling period, as the thread looks at stop_ only between
  // sleeps.
  stop_.store(true);
  thread_.join();
}

Result<std::string> probe_qsv_source_codec(const std::filesystem::path& ffprobe,
                                           const std::string& source) {
  const std::string prefix = "Analyse du codec vidéo pour QSV : ";
  std::string spawn_error;
  const auto run = platform::run_to_end(
      {ffprobe.string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name", "-of", "json", ffmpeg_file_input(source)},
      std::chrono::milliseconds(0), spawn_error);
  if (!spawn_error.empty()) return CommandError(prefix + spawn_error);
  if (!succeeded(run)) return CommandError(prefix + trimmed_text(run.stderr_text));
  shell::Json json;
  try {
    json = shell::Json::parse(run.stdout_text);
  } catch (const std::exception& error) {
    return CommandError(prefix + "JSON invalide (" + error.what() + ")");
  }
  const auto streams = json.find("streams");
  if (streams != json.end() && streams->is_array() && !streams->empty()) {
    const auto codec = streams->front().find("codec_name");
    if (codec != streams->front().end() && codec->is_string() &&
        !codec->get<std::string>().empty()) {
      return codec->get<std::string>();
    }
  }
  return CommandError("Aucun codec vidéo trouvé pour l'export QSV");
}

Result<Nothing> render_video_export(ExportJob job, const SharedFlag& cancel, const EventSink& emit,
                                    const RenderTools& tools) {
  if (!job.band) return "Données de bande absentes (init_band_data non appelé)";
  auto& band = *job.band;
  const FolderRemoval removal{band.temp_dir};
  const auto& config = job.config;
  // FFmpeg would get "-t inf" and a division by zero in the graphs.
  if (config.fps == 0) return "Fréquence d'images invalide : 0 image par seconde";
  if (config.total_frames == 0) return "Durée d'export nulle : aucune image à exporter";
  if (auto local = check_local_media(config.video_source_path); !local.ok()) return local.error();
  if (config.stem_mix) {
    for (const auto& stem : config.stem_mix->stems) {
      if (auto local = check_local_media(stem.file_path); !local.ok()) return local.error();
    }
  }

  const std::string encoder = choose_export_encoder(config.encoder, tools.ffmpeg);
  emit("video-export-encoder", shell::Json{{"encoder", encoder}});
  const std::string output_path = config.output_path;

  auto downscaled = downscale_band_strip(band, [&](std::uint32_t done, std::uint32_t total) {
    emit("video-export-downscale-progress", shell::Json{{"rowsDone", done}, {"totalRows", total}});
  });
  if (!downscaled.ok()) return downscaled.error();
  const auto preview_dir = band.temp_dir / "preview";
  std::error_code made;
  std::filesystem::create_directories(preview_dir, made);
  if (made) return "Création du dossier preview impossible: " + made.message();
  auto finished = finish_band_strip(band);
  if (!finished.ok()) return finished.error();

  const auto timing = render_timing(config);
  // Read after downscaling and finishing, which take the band by reference and may change the
  // strip.
  const auto layout = band_layout(band);
  const bool has_sidebar = band.sidebar_path.has_value();
  const bool has_watermark = band.watermark_path.has_value();
  // FFmpeg numbers inputs as given: source 0, strip 1, then sidebar and watermark if present. With
  // both, stems start at 4; with one, at 3. The -i order below must stay the same.
  const auto first_stem = static_cast<std::uint32_t>(2 + has_sidebar + has_watermark);
  const auto audio = build_audio_mix(config, timing.pre_seek, first_stem);
  std::string graph =
      video_graph(config, layout, timing.remaining, has_sidebar, has_watermark, tools.zscale);
  for (const auto& chain : audio.chains) graph += ";" + chain;

  std::string codec;
  if (encoder == "qsv") {
    auto probed = probe_qsv_source_codec(tools.ffprobe, config.video_source_path);
    if (!probed.ok()) return probed.error();
    codec = probed.value();
  }

  // FFmpeg writes to a temporary file, so a failed or cancelled run does not touch the
  // destination. The .mp4 ending matters, as no -f names the format of that output.
  auto output = create_export_temp_file(ExportKind::video, ".mp4");
  if (!output.ok()) return output.error();
  const std::string duration = fixed(timing.duration, 3);
  // -progress pipe:2 sends key=value lines to stderr every 0.25 s, among the ordinary messages. -y
  // lets FFmpeg overwrite the temporary file, which already exists.
  Arguments args = {"-y",   "-hide_banner", "-nostats", "-stats_period",
                    "0.25", "-progress",    "pipe:2"};
  // Options before an -i apply to that input alone, so decoding and seeking must precede the
  // source.
  append(args, hwaccel_decode_args(encoder, codec));
  append(args, seek_args(timing.pre_seek));
  // Raw video has no header, so pixel format and size must be stated and must match the strip.
  append(args,
         {"-i", ffmpeg_file_input(config.video_source_path), "-f", "rawvideo", "-pix_fmt", "rgba",
          "-video_size", std::to_string(layout.strip_width) + "x" + std::to_string(layout.height),
          "-framerate", "1", "-i", band.strip_path.string()});
  if (has_sidebar) append(args, {"-i", band.sidebar_path->string()});
  if (has_watermark) append(args, {"-i", band.watermark_path->string()});
  append(args, audio.inputs);
  // FFmpeg 5.1 cannot join two -filter_complex graphs by a label: one graph, joined by ';'.
  append(args, {"-filter_complex", band_graph(config, layout) + ";" + graph, "-map", "[out]"});
  append(args, audio.output);
  append(args, {"-t", duration, "-r", std::to_string(config.fps), "-fps_mode", "cfr"});
  append(args, video_encoder_args(encoder, config.quality, config.video_bitrate_kbps, config.width,
                                  config.height, config.fps));
  // An output path closes its own options, so what follows belongs to the preview sequence; -t is
  // therefore given twice. faststart puts the index at the front of the file, so that playback can
  // begin before all of it is read.
  append(args,
         {"-movflags", "+faststart", output.value().path().string(), "-map", "[preview]", "-q:v",
          "6", "-f", "image2", "-t", duration, (preview_dir / "p-%06d.jpg").string()});
  log::info(log_target, "[export] ffmpeg args: " + quoted_list(args));

  args.insert(args.begin(), tools.ffmpeg.string());
  std::string spawn_error;
  auto child = SupervisedChild::start(std::move(args), spawn_error);
  if (!child) return "Impossible de lancer ffmpeg: " + spawn_error;
  auto watcher = std::make_unique<PreviewWatcher>(preview_dir, cancel, emit);

  LineTail tail(tail_lines);
  ProgressBlock block;
  // A line that completes a progress block becomes an event if the block has a time; other
  // progress lines are dropped, and the rest is logged and kept for the failure report.
  const auto outcome = child->supervise(cancel, [&](std::string_view line) {
    if (auto done = parse_progress_line(block, line)) {
      if (done->out_time) {
        emit("video-export-progress",
             export_progress(frames_done(*done->out_time, timing.duration, config.total_frames),
                             config.total_frames, *done));
      }
      return;
    }
    if (is_progress_kv_line(line) || trim_white_space(line).empty()) return;
    log::info(log_target, "[export][ffmpeg] " + std::string(line));
    tail.add(line);
  });
  child.reset();
  // Removed now and not at return, since the strip is no longer needed; the output file, still to
  // be put in place, must therefore not live in this folder. The watcher may still be polling and
  // then just finds nothing.
  platform::remove_tree_quietly(band.temp_dir);

  Result<Nothing> result = Nothing{};
  // Tested before the exit code, so a stopped process is reported as cancelled and not as an
  // FFmpeg failure.
  if (outcome.cancelled) {
    result = CommandError("cancelled");
  } else if (outcome.code != 0) {
    result = CommandError(failure_report(outcome.code, encoder, config, tail));
  } else {
    result = persist_export_output(std::move(output.value()), output_path, *cancel);
    if (result.ok()) {
      emit("video-export-progress",
           export_progress(config.total_frames, config.total_frames, ProgressBlock{}));
    }
  }
  // Joined before returning, so no preview event comes after the command's result.
  watcher.reset();
  return result;
}

Result<Nothing> run_video_export(ExportState& state, FfmpegState& ffmpeg_state,
                                 const EventSink& emit) {
  std::optional<ExportJob> job;
  {
    std::lock_guard guard(state.lock);
    if (!state.job) return "Aucun export actif";
    job = std::move(state.job);
    // A moved-from optional still holds a value, so without the reset the job would look started.
    state.job.reset();
    // Set under the same lock that empties the job, so no new start can slip in between.
    state.rendering = true;
  }
  // Lowers the mark on every way out. It is created after the guard's block has ended, as its
  // destructor takes the same lock.
  struct RenderingMark {
    ExportState& state;
    ~RenderingMark() {
      std::lock_guard guard(state.lock);
      state.rendering = false;
    }
  } mark{state};
  const SharedFlag cancel = state.cancel;
  auto ffmpeg = ffmpeg_path(ffmpeg_state);
  auto ffprobe =
      ffmpeg.ok() ? ffprobe_path(ffmpeg_state) : Result<std::filesystem::path>(ffmpeg.error());
  if (!ffmpeg.ok() || !ffprobe.ok()) {
    // Nothing else would ever remove the strip's folder.
    if (job->band) platform::remove_tree_quietly(job->band->temp_dir);
    return ffmpeg.ok() ? ffprobe.error() : ffmpeg.error();
  }
  const RenderTools tools{ffmpeg.value(), ffprobe.value(), ffmpeg_has_zscale(ffmpeg_state)};
  return render_video_export(std::move(*job), cancel, emit, tools);
}

}  // namespace velmiran

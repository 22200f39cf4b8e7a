/*
 * Runs FFmpeg to cut a range of a video into a project's clips folder and to grab single preview
 * frames, and deletes clips again. run_video_clip_extract checks its input, claims the single
 * extraction slot in VideoClipState and hands over to run_clip_ffmpeg, which calls run_attempt for
 * the chosen encoder and, if that fails, for the CPU one. The command lines come from separate
 * functions that start no process. Cancelling goes through the shared flag passed down to the
 * supervised child, and progress goes out through the event sink. Previews use none of that state.
 */
#include "export/video_clip.hpp"

#include <cmath>

#include "export/export_graph.hpp"
#include "ffmpeg/hwaccel.hpp"
#include "ffmpeg/media_input.hpp"
#include "ffmpeg/tool_run.hpp"
#include "log/file.hpp"
#include "platform/app_paths.hpp"
#include "platform/base64.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_temp.hpp"

namespace velmiran {
namespace {

// The limit given to the LineTail whose text ends up in a failure message.
constexpr std::size_t clip_tail_lines = 40;

struct ClipRange {
  double start;
  double duration;
};

// Turns any pair of times into a start and a duration that are not negative. From -3 to 5 gives
// start 0 and duration 5; an end before the start, or a NaN end, gives duration 0.
ClipRange clip_range(const VideoClipArgs& args) {
  const double start = std::isnan(args.start_sec) || args.start_sec < 0 ? 0 : args.start_sec;
  const double duration = args.end_sec - start;
  return {start, std::isnan(duration) || duration < 0 ? 0 : duration};
}

// HDR has one hardware path, VideoToolbox; every other family gets libx265 here, even on the first
// attempt. Both HDR variants are 10-bit and carry the hvc1 tag, which Apple's players expect for
// HEVC in MP4.
Arguments clip_video_args(HwAccel family, bool hdr) {
  if (hdr) {
    if (family == HwAccel::videotoolbox) {
      return {"-c:v",       "hevc_videotoolbox", "-profile:v",  "main10",           "-q:v",
              "65",         "-pix_fmt",          "p010le",      "-color_primaries", "bt2020",
              "-color_trc", "smpte2084",         "-colorspace", "bt2020nc",         "-tag:v",
              "hvc1"};
    }
    return {"-c:v", "libx265",  "-preset",     "medium", "-crf",
            "20",   "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"};
  }
  // Each encoder has its own quality switch and scale, so the numbers cannot be compared or moved
  // from one case to another.
  switch (family) {
    case HwAccel::videotoolbox:
      return {"-c:v", "h264_videotoolbox", "-q:v", "62", "-pix_fmt", "yuv420p"};
    case HwAccel::nvenc:
      return {"-c:v", "h264_nvenc", "-preset", "p5",       "-rc",
              "vbr",  "-cq",        "20",      "-pix_fmt", "yuv420p"};
    case HwAccel::qsv:
      return {"-c:v", "h264_qsv", "-global_quality", "20", "-pix_fmt", "nv12"};
    case HwAccel::amf:
      return {"-c:v", "h264_amf", "-rc", "cqp",      "-qp_i",
              "20",   "-qp_p",    "20",  "-pix_fmt", "yuv420p"};
    // Leaves the switch for the libx264 arguments below.
    case HwAccel::cpu:
      break;
  }
  return {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"};
}

// For cleanup after a failure or a cancel: an error here must not hide the result being reported.
void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Three outcomes: cancelled, failed with a message, or, with both fields at their defaults,
// success.
struct Attempt {
  bool cancelled = false;
  std::optional<std::string> failure;
};

// Runs FFmpeg once, writing to `work`, and waits for it. It leaves `work` in place whatever
// happens; renaming or removing it is up to run_clip_ffmpeg.
Attempt run_attempt(const VideoClipArgs& args, HwAccel family, const std::filesystem::path& work,
                    const SharedFlag& cancel, const EventSink& emit,
                    const std::filesystem::path& ffmpeg) {
  auto argv = clip_ffmpeg_args(args, family, work.string());
  argv.insert(argv.begin(), ffmpeg.string());
  std::string spawn_error;
  auto child = SupervisedChild::start(std::move(argv), spawn_error);
  if (!child) return {false, "Lancement de FFmpeg impossible: " + spawn_error};
  const double total = clip_range(args).duration;
  LineTail tail(clip_tail_lines);
  // Progress and log messages arrive on the same stream. Lines with a time become events, other
  // progress lines and blank ones are dropped, and the rest is kept to explain a failure.
  const auto outcome = child->supervise(cancel, [&](std::string_view line) {
    if (auto seconds = out_time_of_line(line)) {
      // Capped at the total, because FFmpeg may report a time slightly past the requested
      // duration.
      emit("video-clip-progress",
           shell::Json{{"processedSec", std::min(*seconds, total)}, {"totalSec", total}});
    } else if (!is_progress_kv_line(line) && !trim_white_space(line).empty()) {
      tail.add(line);
    }
  });
  // Tested before the exit code, so a stopped FFmpeg is not taken for an encoder failure that
  // would start the CPU attempt.
  if (outcome.cancelled) return {true, std::nullopt};
  if (outcome.code == 0) return {};
  return {false, "FFmpeg a échoué (extraction de l'extrait).\n" + tail.joined()};
}

}  // namespace

// The id becomes a folder name, so it is checked first. The folder is created on every successful
// call, including those from the delete functions.
Result<std::filesystem::path> project_clips_dir(const std::filesystem::path& data_dir,
                                                const std::string& project_id) {
  if (!is_safe_file_name(project_id)) return "invalid project_id: " + project_id;
  auto folder = data_dir / "media" / "clips" / project_id;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return "mkdir clips failed: " + error.message();
  return folder;
}

std::vector<std::string> clip_ffmpeg_args(const VideoClipArgs& args, HwAccel family,
                                          const std::string& output) {
  const auto range = clip_range(args);
  // -y is needed because the work file already exists when FFmpeg starts. With -ss after -i,
  // FFmpeg decodes from the beginning and drops frames up to the start, which is exact but slower
  // for late ranges. The first video stream is required; the "?" makes audio optional, so silent
  // sources work too.
  Arguments argv = {"-y",
                    "-nostdin",
                    "-hide_banner",
                    "-i",
                    ffmpeg_file_input(args.src_path),
                    "-ss",
                    fixed(range.start, 3),
                    "-t",
                    fixed(range.duration, 3),
                    "-map",
                    "0:v:0",
                    "-map",
                    "0:a?"};
  const auto video = clip_video_args(family, args.source_is_hdr);
  argv.insert(argv.end(), video.begin(), video.end());
  // The filter limits audio to the listed channel layouts before AAC encoding. +faststart moves
  // the index to the front of the file so playback can begin before all of it is loaded.
  // "-progress pipe:2" puts progress on standard error, where run_attempt sorts it from the log.
  argv.insert(argv.end(),
              {"-af", "aformat=channel_layouts=mono|stereo|5.1|7.1", "-c:a", "aac", "-b:a", "256k",
               "-sn", "-movflags", "+faststart", "-progress", "pipe:2", "-nostats", output});
  return argv;
}

Result<std::optional<std::string>> run_clip_ffmpeg(const VideoClipArgs& args,
                                                   const std::filesystem::path& output,
                                                   const SharedFlag& cancel, const EventSink& emit,
                                                   const std::filesystem::path& ffmpeg,
                                                   HwAccel family) {
  // FFmpeg picks the container from the extension, so the work file keeps it.
  auto work = platform::create_unique_file(output.parent_path(), ".velmiran-clip-",
                                           output.filename().extension().string());
  if (!work.ok()) return "Lancement de FFmpeg impossible: " + work.error().value.get<std::string>();
  // The CPU is tried second only if it was not the first choice. Both attempts write to the same
  // work file, the second overwriting what the first left.
  std::vector<HwAccel> attempts = {family};
  if (family != HwAccel::cpu) attempts.push_back(HwAccel::cpu);
  std::string failure;
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const auto attempt = run_attempt(args, attempts[i], work.value(), cancel, emit, ffmpeg);
    if (attempt.cancelled) {
      remove_quietly(work.value());
      // A cancel is a success without a path, not an error, so callers must look inside the
      // optional.
      return std::optional<std::string>();
    }
    if (!attempt.failure) {
      std::error_code error;
      // The work file was made in the output's own folder, so this stays on one file system and
      // replaces an older clip in one step.
      std::filesystem::rename(work.value(), output, error);
      if (error) {
        remove_quietly(work.value());
        return "FFmpeg a échoué (extraction de l'extrait).\n" + error.message();
      }
      return std::optional<std::string>(output.string());
    }
    // Only the last failure is returned; that of a hardware encoder before it goes to the log.
    failure = *attempt.failure;
    if (i + 1 < attempts.size()) {
      log::warn("velmiran::export", "[video_clip] encodeur " +
                                        std::string(hwaccel_name(attempts[i])) +
                                        " en échec, repli logiciel: " + failure);
    }
  }
  remove_quietly(work.value());
  return failure;
}

Result<std::optional<std::string>> run_video_clip_extract(VideoClipState& state,
                                                          const std::filesystem::path& data_dir,
                                                          FfmpegState& ffmpeg, HwAccel family,
                                                          const VideoClipArgs& args,
                                                          const EventSink& emit) {
  if (!is_safe_file_name(args.dest_filename)) return "invalid dest_filename: " + args.dest_filename;
  if (!names_regular_file(args.src_path)) return "fichier introuvable: " + args.src_path;
  if (auto local = check_local_media(args.src_path); !local.ok()) return local.error();
  auto folder = project_clips_dir(data_dir, args.project_id);
  if (!folder.ok()) return folder.error();
  // exchange tests and claims the slot in one atomic step, so two calls at once cannot both pass.
  // The refused call returns before `running` is built and so leaves the other's claim alone.
  if (state.running.exchange(true)) return "Une extraction d'extrait est déjà en cours";
  // Frees the slot on every way out from here, including the early return when FFmpeg is not
  // found.
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false); }
  } running{state.running};
  // Clears a cancel left from an earlier run. This has to follow the claim above: done earlier, a
  // refused second call would wipe out a cancel meant for the running extraction.
  state.cancel->store(false, std::memory_order_relaxed);
  const SharedFlag cancel = state.cancel;
  auto program = ffmpeg_path(ffmpeg);
  if (!program.ok()) return program.error();
  return run_clip_ffmpeg(args, folder.value() / args.dest_filename, cancel, emit, program.value(),
                         family);
}

Result<bool> delete_project_clip_file(const std::filesystem::path& data_dir,
                                      const std::string& project_id, const std::string& filename) {
  if (!is_safe_file_name(filename)) return "invalid filename: " + filename;
  auto folder = project_clips_dir(data_dir, project_id);
  if (!folder.ok()) return folder.error();
  const auto file = folder.value() / filename;
  // A missing file or a folder gives false rather than an error.
  if (!names_regular_file(file)) return false;
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error) return "remove clip file: " + error.message();
  return true;
}

// project_clips_dir creates the folder if needed, so a project without clips also ends in success.
Result<Nothing> delete_project_clips(const std::filesystem::path& data_dir,
                                     const std::string& project_id) {
  auto folder = project_clips_dir(data_dir, project_id);
  if (!folder.ok()) return folder.error();
  std::error_code error;
  if (std::filesystem::is_directory(folder.value(), error)) {
    std::filesystem::remove_all(folder.value(), error);
    if (error) return "remove clips dir: " + error.message();
  }
  return Nothing{};
}

// Seeks in two steps: a fast jump to 2 seconds before the target, then exact decoding over the
// rest. For 30.5 the first -ss is 28.5 and the second 2; for 1.2 they are 0 and 1.2. The second
// counts from the first because FFmpeg restarts timestamps after an input seek.
std::vector<std::string> preview_frame_args(const PreviewFrameArgs& args, bool hdr_tone_map) {
  const double t = std::isnan(args.time_sec) || args.time_sec < 0 ? 0 : args.time_sec;
  const double pre = std::max(t - 2, 0.0);
  // -2 derives the height from the aspect ratio and keeps it even: 1920x1080 at width 320 becomes
  // 320x180.
  const std::string scale =
      "scale=" + std::to_string(std::max<std::uint32_t>(args.width, 16)) + ":-2:flags=bilinear";
  // Tone mapping works on linear light, so the HDR picture is first converted to linear float,
  // then mapped, then brought to BT.709 and 8 bits. Scaling comes last.
  const std::string filter =
      hdr_tone_map ? "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin="
                     "smpte2084,format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt470bg:"
                     "p=bt709,format=yuv420p," +
                         scale
                   : scale;
  return {"-nostdin",  "-hide_banner",
          "-loglevel", "error",
          "-ss",       fixed(pre, 3),
          "-i",        ffmpeg_file_input(args.src_path),
          "-ss",       fixed(t - pre, 3),
          "-frames:v", "1",
          "-vf",       filter,
          "-q:v",      "4",
          "-f",        "mjpeg",
          "pipe:1"};
}

// zscale is an optional FFmpeg filter. Without it an HDR frame is only scaled, so a preview still
// appears, though its colours are not mapped.
Result<std::string> video_preview_frame(const std::filesystem::path& ffmpeg, bool zscale,
                                        const PreviewFrameArgs& args, bool source_is_hdr) {
  if (auto local = check_local_media(args.src_path); !local.ok()) return local.error();
  auto argv = preview_frame_args(args, source_is_hdr && zscale);
  argv.insert(argv.begin(), ffmpeg.string());
  std::string spawn_error;
  const auto run = platform::run_to_end(std::move(argv), std::chrono::milliseconds(0), spawn_error);
  if (!spawn_error.empty()) return CommandError("Lancement de FFmpeg impossible: " + spawn_error);
  // FFmpeg can exit with 0 without producing a frame, for instance when the time lies past the
  // end, so empty output counts as a failure too.
  if (run.exit.code == 0 && run.exit.signal == 0 && !run.stdout_text.empty()) {
    return "data:image/jpeg;base64," + base64_encode(run.stdout_text);
  }
  return CommandError("FFmpeg a échoué (image d'aperçu).\n" + trimmed_text(run.stderr_text));
}

}  // namespace velmiran

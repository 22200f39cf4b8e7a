/*
 * Builds FFmpeg's command for turning a source and its stems into an HLS folder, and runs it as a
 * background job. A start validates and probes, derives the cache key, and either answers from the
 * cache or claims the key's folder and spawns FFmpeg. The job then goes into the shared table, and
 * two threads follow it: one watches for live playability, the other waits for the exit and
 * records or removes the folder. The argument builders depend on each other, because inputs,
 * "-map" options and the stream map must list the audio in the same order.
 */
#include "proxy/remux.hpp"

#include <clocale>
#include <cwctype>

#include "ffmpeg/media_input.hpp"
#include "ffmpeg/probe.hpp"
#include "proxy/cache.hpp"
#include "proxy/files.hpp"
#include "proxy/generation.hpp"
#include "proxy/keys.hpp"
#include "proxy/master_playlist.hpp"
#include "separation/stem_id.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

// The code points of UTF-8 text; invalid bytes are skipped.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
    // sequence, such as a stray continuation byte.
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) {
      ++i;
      continue;
    }
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is U+00E9.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = valid && (next >> 6) == 0x2;
      point = (point << 6) | (next & 0x3F);
    }
    if (valid) points.push_back(point);
    // After a broken sequence only the lead byte is dropped, so the bytes behind it are tried
    // again: C3 41 still yields "A".
    i += valid ? length : 1;
  }
  return points;
}

// The reverse of code_points: U+00E9 is below 0x800 and becomes C3 A9.
void append_utf8(std::string& text, char32_t point) {
  if (point < 0x80) {
    text += static_cast<char>(point);
  } else if (point < 0x800) {
    text += static_cast<char>(0xC0 | (point >> 6));
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    text += static_cast<char>(0xE0 | (point >> 12));
    text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (point >> 18));
    text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Letters and digits of any script, as the C.UTF-8 locale classifies them.
bool is_letter_or_digit(char32_t point) {
  // Created once and kept for the life of the process. When the system lacks this locale the
  // handle is null, and the test falls back to the process's current locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return utf8 ? iswalnum_l(static_cast<wint_t>(point), utf8) != 0 : std::iswalnum(point) != 0;
}

void remux_job_waiter(const ProxyContext& context, const LiveWatch& live,
                      std::shared_ptr<platform::ChildProcess> child, const std::string& source,
                      const std::string& project_id, const std::stop_token& stop) {
  const auto& job_id = live.job_id;
  const auto& folder = live.folder;
  const auto& key = live.key;
  const auto finished = await_job(*context.state->jobs, job_id, std::move(child), stop);
  if (finished && finished->exit.code == 0) {
    // The master must name a variant before the folder is announced as playable, and the cache
    // entry is recorded before the page hears "proxy:complete".
    ensure_master_variant(folder);
    announce_live_playable(context, live);
    // The recorded duration is what the written video playlist adds up to, not the probed length
    // of the source.
    record_and_enforce(
        context, key,
        finished_entry(key, source, folder, {project_id},
                       playlist_duration_sec(folder / "output_video.m3u8"), std::nullopt));
    context.emit("proxy:complete", proxy_path_payload(job_id, folder / "master.m3u8", key));
  } else if (finished) {
    context.emit("proxy:error",
                 proxy_error_payload(job_id, finished->cancelled ? "cancelled" : "ffmpeg",
                                     "remux ffmpeg exited " + exit_code_text(finished->exit) +
                                         "\n" + stderr_tail_text(*finished)));
    // A failed or cancelled run leaves only partial segments, so its folder goes. When await_job
    // returns nothing, no event is sent and the folder is left alone.
    remove_folder(folder);
  }
  // Runs after success and failure alike, so a queued job is not held up by a failed remux; a stop
  // request starts nothing new.
  if (!stop.stop_requested()) start_next_queued_job_when_idle(context);
}

}  // namespace

std::string language_tag(const std::optional<std::string>& language) {
  std::string tag;
  for (const auto point : code_points(language.value_or(""))) {
    // Commas, colons and spaces are dropped, which matters because they separate the parts of the
    // stream map: "en,g" becomes "eng".
    if (point == '-' || point == '_' || is_letter_or_digit(point)) append_utf8(tag, point);
  }
  return tag.empty() ? "und" : tag;
}

std::string var_stream_map(const std::vector<AudioTrackInfo>& tracks,
                           const std::vector<std::string>& stem_names) {
  // Without audio the variant must not refer to an audio group, as no rendition would belong to
  // it.
  if (tracks.empty() && stem_names.empty()) return "v:0,name:video";
  std::string map = "v:0,agroup:audio,name:video";
  // Counts output audio streams across tracks and then stems, matching the "-map" order in
  // remux_arguments. One "eng" track with audio_index 0 and the stem "vocals" give a:0 named emb_0
  // as the default and a:1 named stem_vocals. With stems alone, no rendition is marked as default.
  std::size_t audio = 0;
  for (const auto& track : tracks) {
    map += " a:" + std::to_string(audio) +
           ",agroup:audio,language:" + language_tag(track.language) + ",name:emb_" +
           std::to_string(track.audio_index) + (audio == 0 ? ",default:yes" : "");
    ++audio;
  }
  for (const auto& name : stem_names) {
    map += " a:" + std::to_string(audio++) + ",agroup:audio,language:und,name:stem_" + name;
  }
  return map;
}

// The file names are relative, so FFmpeg has to run in the job folder. "%v" becomes the name from
// the stream map, which is how the video playlist comes to be "output_video.m3u8", the file the
// waiter reads. An event playlist only grows, so it can be played while it is still being written.
std::vector<std::string> hls_output_arguments(const std::string& stream_map) {
  return {"-f",
          "hls",
          "-hls_time",
          "6",
          "-hls_playlist_type",
          "event",
          "-master_pl_name",
          "master.m3u8",
          "-hls_segment_filename",
          "segment_%v_%03d.ts",
          "-var_stream_map",
          stream_map,
          "-progress",
          "pipe:1",
          "-nostats",
          "output_%v.m3u8"};
}

// Narrower than the codecs the web view decodes: vp9 and av1 are re-encoded to H.264 here. The
// comparison is case-sensitive.
std::vector<std::string> remux_video_codec_args(const std::string& codec) {
  if (codec == "h264" || codec == "hevc") return {"-c:v", "copy"};
  return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"};
}

std::vector<std::string> remux_audio_codec_args(const std::vector<AudioTrackInfo>& tracks,
                                                bool has_stems) {
  if (tracks.empty() && !has_stems) return {};
  const auto copyable = [](const AudioTrackInfo& track) {
    std::string codec = track.codec;
    // tolower is undefined for negative values, hence the cast to unsigned char.
    for (auto& c : codec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return codec == "aac" || codec == "mp3";
  };
  // "-c:a" covers all audio outputs at once, so a single ac3 track beside an aac one, or any stem,
  // makes every track be encoded as stereo AAC.
  if (!has_stems && std::all_of(tracks.begin(), tracks.end(), copyable)) return {"-c:a", "copy"};
  return {"-c:a", "aac", "-b:a", "256k", "-ac", "2"};
}

std::vector<std::string> remux_arguments(const RemuxRequest& request) {
  std::vector<std::string> args{"-y", "-i", ffmpeg_file_input(request.source)};
  for (const auto& stem : request.stems)
    args.insert(args.end(), {"-i", ffmpeg_file_input(stem.path)});
  // Explicit maps switch off FFmpeg's own stream choice, so with no tracks and no stems the output
  // holds only video.
  args.insert(args.end(), {"-map", "0:v:0"});
  for (std::size_t p = 0; p < request.audio_tracks.size(); ++p) {
    args.insert(args.end(), {"-map", "0:a:" + std::to_string(p)});
  }
  // Input 0 is the source, so the first stem is input 1; each stem gives its first audio stream.
  for (std::size_t n = 1; n <= request.stems.size(); ++n) {
    args.insert(args.end(), {"-map", std::to_string(n) + ":a:0"});
  }
  const auto video = remux_video_codec_args(request.video_codec);
  args.insert(args.end(), video.begin(), video.end());
  args.insert(args.end(), {"-bsf:v", std::string(timestamp_filter)});
  const auto audio = remux_audio_codec_args(request.audio_tracks, !request.stems.empty());
  args.insert(args.end(), audio.begin(), audio.end());
  args.insert(args.end(), {"-map_metadata", "-1"});
  const auto output =
      hls_output_arguments(var_stream_map(request.audio_tracks, stem_names(request.stems)));
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

Result<ProxyJob> spawn_remux(const RemuxRequest& request, ProgressReader::Report report) {
  return spawn_hls_job(request.ffmpeg, remux_arguments(request), request.playlist,
                       request.duration_sec, std::move(report));
}

Json encode(const ProxyJobResult& result) {
  return Json{{"jobId", result.job_id},
              {"cached", result.cached},
              {"proxyPath", result.proxy_path ? Json(*result.proxy_path) : Json(nullptr)},
              {"sourceKey", result.source_key}};
}

// Stops at the first refused id. The ids end up in the stream map and, through "%v", in file
// names, so they are checked before any argument is built.
Result<Nothing> validate_stem_ids(const std::vector<StemPathArg>& stems) {
  for (const auto& stem : stems) {
    auto valid = validate_rendition_stem_id(stem.stem_id);
    if (!valid.ok()) return valid;
  }
  return Nothing{};
}

std::vector<std::string> stem_names(const std::vector<StemPathArg>& stems) {
  std::vector<std::string> names;
  for (const auto& stem : stems) names.push_back(stem.stem_id);
  return names;
}

Result<ProxyJobResult> proxy_start_remux(const ProxyContext& context, const StartRemuxArgs& args) {
  // Held until the function returns, so two starts of the same key cannot both miss the cache and
  // claim the folder together.
  std::lock_guard one_start_at_a_time(context.state->starting);
  if (!source_exists(args.source_path)) return missing_source_text(args.source_path);
  if (auto valid = validate_stem_ids(args.stem_paths); !valid.ok()) return valid.error();
  auto tools = ffmpeg_tools(*context.ffmpeg);
  if (!tools.ok()) return tools.error();
  auto probe = probe_video(args.source_path, tools.value().ffprobe);
  if (!probe.ok()) return probe.error();
  const auto stems = args.video_only ? std::vector<StemPathArg>{} : present_stems(args.stem_paths);
  auto key = remux_cache_key(args.source_path, stems, args.video_only);
  if (!key.ok()) return key.error();
  // The id includes the project, while the folder depends on the key alone, so projects share one
  // cached result.
  const auto job_id = "remux-" + key.value() + "-" + args.project_id;
  if (context.cache) {
    if (auto cached = proxy_cache_lookup(*context.cache, key.value(), probe.value().duration_sec)) {
      // A hit still returns a job id, but no process or thread is started for it.
      return ProxyJobResult{job_id, true, path_text(*cached), key.value()};
    }
  }

  const auto folder = context.root / key.value();
  if (auto claimed = claim_job_folder(context, folder, job_id); !claimed.ok()) {
    return CommandError("create remux dir: " + claimed.error().value.get<std::string>());
  }
  const RemuxRequest request{
      args.source_path,
      folder / "master.m3u8",
      args.video_only ? std::vector<AudioTrackInfo>{} : probe.value().audio_tracks,
      stems,
      probe.value().video_codec,
      tools.value().ffmpeg,
      probe.value().duration_sec};
  auto job = spawn_remux(request, proxy_progress(context.emit, job_id, args.source_path));
  if (!job.ok()) return job.error();
  // Copied out before the job is moved into the table, since both threads need them afterwards.
  const auto child = job.value().child;
  const auto cancel = job.value().cancel;
  insert_job(*context.state->jobs, job_id, std::move(job.value()));
  // The flag is true only when the source's own audio tracks go into the output; stems do not set
  // it.
  const LiveWatch watch{
      job_id, folder, key.value(), cancel, !args.video_only && !probe.value().audio_tracks.empty(),
      100ms};
  // Both threads capture by value because they outlive this call and its locals.
  context.state->threads.start(
      [context, watch](std::stop_token stop) { live_playable_watcher(context, watch, stop); });
  context.state->threads.start([context, watch, child, source = args.source_path,
                                project = args.project_id](std::stop_token stop) {
    remux_job_waiter(context, watch, child, source, project, stop);
  });
  return ProxyJobResult{job_id, false, std::nullopt, key.value()};
}

Result<Nothing> proxy_clear_remux(const ProxyContext& context, const std::string& source_path) {
  // A source whose key cannot be computed counts as having nothing to clear, so the command still
  // succeeds.
  auto key = source_key(source_path);
  if (!key.ok()) return Nothing{};
  // The closing "-" keeps a key from matching a longer one that merely begins with it.
  const auto prefix = "remux-" + key.value() + "-";
  std::vector<std::string> ids;
  {
    std::lock_guard lock(context.state->jobs->lock);
    for (const auto& [id, job] : context.state->jobs->jobs) {
      if (id.starts_with(prefix)) ids.push_back(id);
    }
  }
  // The ids were copied under the lock, so the jobs are taken after its release and the map is not
  // being walked meanwhile.
  for (const auto& id : ids) take_job(*context.state->jobs, id);
  remove_folder(context.root / "remux-tmp" / key.value());
  return Nothing{};
}

}  // namespace velmiran

#include "commands/table.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/setup.hpp"
#include "proxy/cache.hpp"
#include "proxy/generation.hpp"
#include "proxy/playback.hpp"
#include "proxy/records_decode.hpp"
#include "proxy/remux.hpp"
#include "proxy/share.hpp"
#include "proxy/states.hpp"
#include "proxy/stem_rendition.hpp"
#include "proxy/subtitles.hpp"
#include "proxy/waveform.hpp"

// FFmpeg toolchain and video proxies. Parameters are prepared in the order listed; the first
// that fails answers the call. Commands that probe, start FFmpeg, stop jobs or delete folders
// do it on the blocking pool, so the main thread never waits for them.

namespace velmiran {
namespace {

const Command commands[] = {
    {"ffmpeg_ensure_ready", Runs::task,
     [](Call& call) {
       auto& state = call.state<FfmpegState>("state");
       // The resolution waits on children and the network: the blocking pool carries it.
       return answer_from_blocking_pool(
           call, [&app = call.app(), &state] { return answer(ffmpeg_ensure_ready(app, state)); });
     }},
    {"proxy_add_stem_rendition", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       auto args = call.arg<AddStemRenditionArgs>("args");
       return answer_from_blocking_pool(call, [context = proxy_context(call.app()), args] {
         return answer(proxy_add_stem_rendition(context, args));
       });
     }},
    {"proxy_cancel_generation", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyState>("state");
       auto job_id = call.arg<std::string>("jobId");
       return answer_from_blocking_pool(call, [context = proxy_context(call.app()), job_id] {
         return answer(proxy_cancel_generation(context, job_id));
       });
     }},
    {"proxy_cancel_waveform_extraction", Runs::main_thread,
     [](Call& call) {
       auto& state = call.state<WaveformState>("state");
       auto job_id = call.arg<std::string>("jobId");
       // Ending the job waits for its FFmpeg to exit: the blocking pool carries it.
       return answer_from_blocking_pool(call, [&state, job_id] {
         return answer(proxy_cancel_waveform_extraction(state, job_id));
       });
     }},
    {"proxy_clear_remux", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyState>("state");
       auto source = call.arg<std::string>("sourcePath");
       return answer_from_blocking_pool(call, [context = proxy_context(call.app()), source] {
         return answer(proxy_clear_remux(context, source));
       });
     }},
    {"proxy_extract_subtitle_track", Runs::main_thread,
     [](Call& call) {
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto source = call.arg<std::string>("sourcePath");
       auto index = call.arg<std::uint32_t>("subtitleIndex");
       auto codec = call.arg<std::string>("codec");
       return answer_from_blocking_pool(call, [&ffmpeg, source, index, codec] {
         return answer(proxy_extract_subtitle_track(ffmpeg, source, index, codec));
       });
     }},
    {"proxy_get_cache_size_limit", Runs::main_thread,
     [](Call& call) {
       auto& cache = call.state<ProxyCache>("cache");
       return answer(Result<std::uint64_t>(proxy_get_cache_size_limit(cache)));
     }},
    {"proxy_invalidate", Runs::main_thread,
     [](Call& call) {
       auto& cache = call.state<ProxyCache>("cache");
       auto key = call.arg<std::string>("sourceKey");
       return answer_from_blocking_pool(
           call, [&cache, key] { return answer(proxy_cache_invalidate(cache, key)); });
     }},
    {"proxy_list_cache", Runs::main_thread,
     [](Call& call) {
       auto& cache = call.state<ProxyCache>("cache");
       return answer(Result<std::vector<CacheEntryView>>(proxy_list_cache(cache)));
     }},
    {"proxy_probe_video", Runs::main_thread,
     [](Call& call) {
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto source = call.arg<std::string>("sourcePath");
       return answer_from_blocking_pool(
           call, [&ffmpeg, source] { return answer(proxy_probe_video(ffmpeg, source)); });
     }},
    {"proxy_purge_all", Runs::main_thread,
     [](Call& call) {
       auto& cache = call.state<ProxyCache>("cache");
       return answer_from_blocking_pool(call, [&cache] { return answer(proxy_purge_all(cache)); });
     }},
    {"proxy_resolve_video_for_playback", Runs::main_thread,
     [](Call& call) {
       auto& cache = call.state<ProxyCache>("cache");
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       PlaybackRequest request{
           .source_path = call.arg<std::string>("sourcePath"),
           .hint = call.optional_arg<ProxyHint>("hint"),
           .stems = call.optional_arg<std::vector<StemPathArg>>("stems").value_or(
               std::vector<StemPathArg>{}),
           .video_only = call.optional_arg<bool>("videoOnly").value_or(false)};
       return answer_from_blocking_pool(call, [&cache, &ffmpeg, request = std::move(request)] {
         return answer(proxy_resolve_video_for_playback(cache, ffmpeg, request));
       });
     }},
    {"proxy_set_cache_size_limit", Runs::main_thread,
     [](Call& call) {
       auto& cache = call.state<ProxyCache>("cache");
       auto bytes = call.arg<std::uint64_t>("bytes");
       return answer_from_blocking_pool(
           call, [&cache, bytes] { return answer(proxy_set_cache_size_limit(cache, bytes)); });
     }},
    {"proxy_start_generation", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyState>("state");
       call.state<HwAccelState>("hwaccel");
       call.state<ProxyCache>("cache");
       call.state<FfmpegState>("ffmpegState");
       auto args = call.arg<StartProxyArgs>("args");
       return answer_from_blocking_pool(call, [context = proxy_context(call.app()), args] {
         return answer(proxy_start_generation(context, args));
       });
     }},
    {"proxy_start_remux", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyState>("state");
       call.state<ProxyCache>("cache");
       call.state<FfmpegState>("ffmpegState");
       auto args = call.arg<StartRemuxArgs>("args");
       return answer_from_blocking_pool(call, [context = proxy_context(call.app()), args] {
         return answer(proxy_start_remux(context, args));
       });
     }},
    {"proxy_start_share_generation", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyState>("state");
       call.state<HwAccelState>("hwaccel");
       call.state<ProxyCache>("cache");
       call.state<FfmpegState>("ffmpegState");
       auto args = call.arg<StartShareProxyArgs>("args");
       return answer_from_blocking_pool(call, [context = proxy_context(call.app()), args] {
         return answer(proxy_start_share_generation(context, args));
       });
     }},
    {"proxy_start_waveform_extraction", Runs::main_thread,
     [](Call& call) {
       auto& state = call.state<WaveformState>("state");
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto args = call.arg<StartWaveformArgs>("args");
       auto emit = [&app = call.app()](std::string_view event, const shell::Json& payload) {
         app.emit(event, payload);
       };
       return answer(proxy_start_waveform_extraction(state, ffmpeg, args, emit));
     }},
};

}  // namespace

std::span<const Command> proxy_commands() {
  return commands;
}

}  // namespace velmiran

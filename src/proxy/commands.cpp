/*
 * Builds the table that ties command names sent by the page to the C++ functions behind them. An
 * entry gives the name, where the function runs, the function itself, and then the bindings that
 * fetch its arguments from app state or from the named fields of the request. The functions are
 * declared in the proxy and ffmpeg headers; the one defined here merely reshapes its arguments.
 * Entries that stop jobs or delete folders are marked for the pool, while reading the cache list
 * or its limit stays on the main thread.
 */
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

// FFmpeg toolchain and video proxies. Commands that probe, start FFmpeg, stop jobs or delete
// folders do it on the blocking pool, so the main thread never waits for them.

namespace velmiran {
namespace {

// Adapter between the flat argument list of the command table and the single request record that
// proxy_resolve_video_for_playback takes. The table binds each field by its own name, so the page
// can leave out "hint", "stems" and "videoOnly".
Result<PlaybackResolution> resolve_for_playback(ProxyCache& cache, FfmpegState& ffmpeg,
                                                std::string source_path,
                                                std::optional<ProxyHint> hint,
                                                std::vector<StemPathArg> stems, bool video_only) {
  // The braces fill the request by position, so their order has to match the order of its fields.
  // The strings and lists arrive by value and are moved on, since nothing here reads them again.
  return proxy_resolve_video_for_playback(
      cache, ffmpeg, {std::move(source_path), std::move(hint), std::move(stems), video_only});
}

}  // namespace

// A new command needs an entry here with its bindings in the parameter order of its function.
CommandTable proxy_commands() {
  // The array is static so that it outlives the call that hands it out. A state binding supplies a
  // parameter, as in proxy_invalidate, whose function takes the cache and then the key. A
  // needs_state binding supplies none: proxy_start_generation lists four of them but takes just
  // the context from from_app and its args. The command name need not equal the function name, as
  // proxy_invalidate shows.
  static const Command commands[] = {
      command("ffmpeg_ensure_ready", Runs::task_then_pool, ffmpeg_ensure_ready, the_app(),
              state<FfmpegState>("state")),
      command("proxy_add_stem_rendition", Runs::task_then_pool, proxy_add_stem_rendition,
              needs_state<FfmpegState>("ffmpegState"), from_app<proxy_context>(),
              arg<AddStemRenditionArgs>("args")),
      command("proxy_cancel_generation", Runs::main_thread_then_pool, proxy_cancel_generation,
              needs_state<ProxyState>("state"), from_app<proxy_context>(),
              arg<std::string>("jobId")),
      command("proxy_cancel_waveform_extraction", Runs::main_thread_then_pool,
              proxy_cancel_waveform_extraction, state<WaveformState>("state"),
              arg<std::string>("jobId")),
      command("proxy_clear_remux", Runs::main_thread_then_pool, proxy_clear_remux,
              needs_state<ProxyState>("state"), from_app<proxy_context>(),
              arg<std::string>("sourcePath")),
      command("proxy_extract_subtitle_track", Runs::main_thread_then_pool,
              proxy_extract_subtitle_track, state<FfmpegState>("ffmpegState"),
              arg<std::string>("sourcePath"), arg<std::uint32_t>("subtitleIndex"),
              arg<std::string>("codec")),
      command("proxy_get_cache_size_limit", Runs::main_thread, proxy_get_cache_size_limit,
              state<ProxyCache>("cache")),
      command("proxy_invalidate", Runs::main_thread_then_pool, proxy_cache_invalidate,
              state<ProxyCache>("cache"), arg<std::string>("sourceKey")),
      command("proxy_list_cache", Runs::main_thread, proxy_list_cache, state<ProxyCache>("cache")),
      command("proxy_probe_video", Runs::main_thread_then_pool, proxy_probe_video,
              state<FfmpegState>("ffmpegState"), arg<std::string>("sourcePath")),
      command("proxy_purge_all", Runs::main_thread_then_pool, proxy_purge_all,
              state<ProxyCache>("cache")),
      command("proxy_resolve_video_for_playback", Runs::main_thread_then_pool, resolve_for_playback,
              state<ProxyCache>("cache"), state<FfmpegState>("ffmpegState"),
              arg<std::string>("sourcePath"), optional_arg<ProxyHint>("hint"),
              arg_or<std::vector<StemPathArg>>("stems", {}), arg_or<bool>("videoOnly", false)),
      command("proxy_set_cache_size_limit", Runs::main_thread_then_pool, proxy_set_cache_size_limit,
              state<ProxyCache>("cache"), arg<std::uint64_t>("bytes")),
      command("proxy_start_generation", Runs::main_thread_then_pool, proxy_start_generation,
              needs_state<ProxyState>("state"), needs_state<HwAccelState>("hwaccel"),
              needs_state<ProxyCache>("cache"), needs_state<FfmpegState>("ffmpegState"),
              from_app<proxy_context>(), arg<StartProxyArgs>("args")),
      command("proxy_start_remux", Runs::main_thread_then_pool, proxy_start_remux,
              needs_state<ProxyState>("state"), needs_state<ProxyCache>("cache"),
              needs_state<FfmpegState>("ffmpegState"), from_app<proxy_context>(),
              arg<StartRemuxArgs>("args")),
      command("proxy_start_share_generation", Runs::main_thread_then_pool,
              proxy_start_share_generation, needs_state<ProxyState>("state"),
              needs_state<HwAccelState>("hwaccel"), needs_state<ProxyCache>("cache"),
              needs_state<FfmpegState>("ffmpegState"), from_app<proxy_context>(),
              arg<StartShareProxyArgs>("args")),
      command("proxy_start_waveform_extraction", Runs::main_thread, proxy_start_waveform_extraction,
              state<WaveformState>("state"), state<FfmpegState>("ffmpegState"),
              arg<StartWaveformArgs>("args"), event_sink()),
  };
  // The text is the heading of this group of commands.
  return {"FFmpeg toolchain and video proxies", commands};
}

}  // namespace velmiran

/*
 * Declares the toolchain and proxy commands as a constant table that run_command works from. Each
 * entry pairs a name with the place it runs and a function that asks the Call for shared states
 * first and page arguments second, then returns the result of not_available. The first two entries
 * run in a spawned task; the others are prepared and run directly on the thread that calls
 * run_command, so slow work in one of those would hold that thread up.
 */
#include "commands/table.hpp"
#include "ffmpeg_setup.hpp"
#include "proxy/records_decode.hpp"
#include "proxy/states.hpp"

// FFmpeg toolchain and video proxies. Parameters are prepared in the order listed; the first
// that fails answers the call.

namespace velmiran {
namespace {

// Entries are referred to by address from spawned tasks, so the table has to stay in static
// storage and unchanged while the program runs.
const Command commands[] = {
    {"ffmpeg_ensure_ready", Runs::task,
     [](Call& call) {
       // The name belongs to the command, not to the type: FfmpegState is asked for as "state"
       // here and as "ffmpegState" in the other entries that use it.
       call.state<FfmpegState>("state");
       return not_available(call);
     }},
    {"proxy_add_stem_rendition", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<AddStemRenditionArgs>("args");
       return not_available(call);
     }},
    {"proxy_cancel_generation", Runs::main_thread,
     [](Call& call) {
       // "state" means ProxyState here but WaveformState in the waveform entries; the template
       // argument selects the type, so copying a line between entries needs both parts checked.
       call.state<ProxyState>("state");
       call.arg<std::string>("jobId");
       return not_available(call);
     }},
    {"proxy_cancel_waveform_extraction", Runs::main_thread,
     [](Call& call) {
       call.state<WaveformState>("state");
       call.arg<std::string>("jobId");
       return not_available(call);
     }},
    {"proxy_clear_remux", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyState>("state");
       call.arg<std::string>("sourcePath");
       return not_available(call);
     }},
    {"proxy_extract_subtitle_track", Runs::main_thread,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("sourcePath");
       // An unsigned 32-bit index; the source path is prepared before it, so a bad path is
       // reported ahead of a bad index.
       call.arg<std::uint32_t>("subtitleIndex");
       call.arg<std::string>("codec");
       return not_available(call);
     }},
    {"proxy_get_cache_size_limit", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyCache>("cache");
       return not_available(call);
     }},
    {"proxy_invalidate", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyCache>("cache");
       call.arg<std::string>("sourceKey");
       return not_available(call);
     }},
    {"proxy_list_cache", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyCache>("cache");
       return not_available(call);
     }},
    {"proxy_probe_video", Runs::main_thread,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("sourcePath");
       return not_available(call);
     }},
    {"proxy_purge_all", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyCache>("cache");
       return not_available(call);
     }},
    {"proxy_resolve_video_for_playback", Runs::main_thread,
     [](Call& call) {
       // Both states come before the page's arguments, so a state that cannot be had answers the
       // call even when sourcePath is wrong too. Reordering these lines would change which failure
       // the page sees.
       call.state<ProxyCache>("cache");
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("sourcePath");
       call.optional_arg<ProxyHint>("hint");
       call.optional_arg<std::vector<StemPathArg>>("stems");
       call.optional_arg<bool>("videoOnly");
       return not_available(call);
     }},
    {"proxy_set_cache_size_limit", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyCache>("cache");
       // Asked for as 64 bits, since a limit counted in 32 bits would stop just under 4 GiB.
       call.arg<std::uint64_t>("bytes");
       return not_available(call);
     }},
    {"proxy_start_generation", Runs::main_thread,
     [](Call& call) {
       // Four states precede the single record argument, so `args` is decoded only after all four
       // have been obtained. The share variant below keeps the same order with its own record
       // type.
       call.state<ProxyState>("state");
       call.state<HwAccelState>("hwaccel");
       call.state<ProxyCache>("cache");
       call.state<FfmpegState>("ffmpegState");
       call.arg<StartProxyArgs>("args");
       return not_available(call);
     }},
    {"proxy_start_remux", Runs::main_thread,
     [](Call& call) {
       // Takes the same states as proxy_start_generation except HwAccelState, in the same relative
       // order.
       call.state<ProxyState>("state");
       call.state<ProxyCache>("cache");
       call.state<FfmpegState>("ffmpegState");
       call.arg<StartRemuxArgs>("args");
       return not_available(call);
     }},
    {"proxy_start_share_generation", Runs::main_thread,
     [](Call& call) {
       call.state<ProxyState>("state");
       call.state<HwAccelState>("hwaccel");
       call.state<ProxyCache>("cache");
       call.state<FfmpegState>("ffmpegState");
       call.arg<StartShareProxyArgs>("args");
       return not_available(call);
     }},
    {"proxy_start_waveform_extraction", Runs::main_thread,
     [](Call& call) {
       call.state<WaveformState>("state");
       call.state<FfmpegState>("ffmpegState");
       call.arg<StartWaveformArgs>("args");
       return not_available(call);
     }},
};

}  // namespace

// Hands out a view of the static table without copying it, so addresses of entries stay valid
// after the call.
std::span<const Command> proxy_commands() {
  return commands;
}

}  // namespace velmiran

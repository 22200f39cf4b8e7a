/*
 * Exports dubbed audio by building one FFmpeg command line and handing it to the runner shared
 * with the video export. The checks on takes and paths come first, then the destination is swapped
 * for a temporary file, the arguments are built, FFmpeg runs, and the finished file is moved into
 * place. The temporary output has to exist before the arguments are built, because creating it
 * rewrites `config.out_path`, their last element. The order in which inputs are added decides the
 * stream labels the filter graph uses.
 */
#include "export/dub_audio.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/media_input.hpp"
#include "platform/private_temp.hpp"

namespace velmiran {
namespace {

constexpr std::size_t bwf_description_bytes = 256;
constexpr std::uint64_t largest_time_reference = std::numeric_limits<std::int64_t>::max();

const std::string to_48k_stereo = "aformat=sample_rates=48000:channel_layouts=stereo";
const std::string loudnorm_filter = "loudnorm=I=-14:TP=-1.5:LRA=11,";
// Raw samples carry no header, so format, rate and layout are stated ahead of `-i` and must match
// what the mixer writes into the pipe.
const std::vector<std::string> voice_input = {"-f",         "f32le",  "-ar", "48000",
                                              "-ch_layout", "stereo", "-i",  "pipe:0"};

// With both inputs, the base is input 0 and the voices input 1; `duration=first` gives the mix the
// base's length and `normalize=0` keeps amix from lowering the levels. The format is applied again
// at the end because loudnorm may output at 192 kHz.
std::string audio_graph(const DubAudioExportConfig& config, const std::string& base_label,
                        bool with_base, bool with_voices) {
  const std::string loudness = config.loudnorm ? loudnorm_filter : "";
  if (with_base && with_voices) {
    return base_label + to_48k_stereo + ",asetpts=PTS-STARTPTS[dbase];[1:a]" + to_48k_stereo +
           "[dvoices];[dbase][dvoices]amix=inputs=2:duration=first:dropout_transition=0:"
           "normalize=0," +
           loudness + to_48k_stereo + "[aout]";
  }
  // Without a base the voice pipe is the first input, hence `[0:a]`.
  const std::string input = with_base ? base_label : "[0:a]";
  return input + to_48k_stereo + ",asetpts=PTS-STARTPTS," + loudness + to_48k_stereo + "[aout]";
}

}  // namespace

std::string bwf_description(const std::string& description) {
  const std::unique_ptr<char, decltype(&g_free)> ascii(g_str_to_ascii(description.c_str(), "C"),
                                                       &g_free);
  std::string text(ascii.get());
  for (auto& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  // Cutting after the conversion to ASCII means one byte per character, so the cut cannot split
  // one.
  if (text.size() > bwf_description_bytes) text.resize(bwf_description_bytes);
  return text;
}

// The lengths of `serial` and `random_digits` are not checked: 5 + 12 + 6 + 9 gives the 32
// characters only if the caller passes 12 and 9.
BwfOrigin bwf_origin(const std::tm& local, std::string_view serial,
                     std::string_view random_digits) {
  char date[16];
  char time[16];
  char hhmmss[8];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  std::strftime(hhmmss, sizeof hhmmss, "%H%M%S", &local);
  return {date, time, "FRVLM" + std::string(serial) + hhmmss + std::string(random_digits)};
}

BwfOrigin bwf_origin_now() {
  // The clock is read once, so date, time and reference describe the same second.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::random_device source;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string digits(9, '0');
  for (auto& d : digits) d = static_cast<char>('0' + digit(source));
  auto serial = platform::random_alphanumeric(12);
  std::transform(serial.begin(), serial.end(), serial.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return bwf_origin(local, serial, digits);
}

Result<std::vector<std::string>> dub_audio_args(const DubAudioExportConfig& config,
                                                const BwfOrigin& origin) {
  std::vector<std::string> args = {"-y"};
  const bool with_base = config.scope == "mix";
  // Voices alone read the pipe in any case; a mix without takes leaves it out.
  const bool with_voices = !with_base || !config.takes.empty();
  std::string base_label = "[0:a]";
  if (with_base) {
    // Placed ahead of `-i`, these limit the base input and not the output. Both values are needed:
    // without a start the base is read whole, whatever the duration.
    if (config.start_sec && config.duration_sec > 0) {
      args.insert(args.end(), {"-ss", three_decimals(*config.start_sec), "-t",
                               three_decimals(config.duration_sec)});
    }
    // A stem wins over the source, and `base_audio_index` counts only for the source.
    if (config.base_stem_path) {
      args.insert(args.end(), {"-i", ffmpeg_file_input(*config.base_stem_path)});
    } else if (config.source_path) {
      args.insert(args.end(), {"-i", ffmpeg_file_input(*config.source_path)});
      if (config.base_audio_index) {
        base_label = "[0:a:" + std::to_string(*config.base_audio_index) + "]";
      }
    } else {
      return "mix complet demandé sans base (stem ou source)";
    }
  }
  if (with_voices) args.insert(args.end(), voice_input.begin(), voice_input.end());
  args.insert(args.end(),
              {"-filter_complex", audio_graph(config, base_label, with_base, with_voices), "-map",
               "[aout]"});
  if (config.format == "mp3") {
    // No bitrate gives 320; 32 is raised to 64 and 500 lowered to 320.
    const auto kbps = std::clamp<std::uint32_t>(config.mp3_bitrate_kbps.value_or(320), 64, 320);
    args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", std::to_string(kbps) + "k"});
  } else {
    // Depths other than 16 and 32 end up as 24-bit.
    const auto depth = config.bit_depth.value_or(24);
    const char* codec = depth == 16 ? "pcm_s16le" : depth == 32 ? "pcm_f32le" : "pcm_s24le";
    args.insert(args.end(), {"-c:a", codec, "-ar", "48000"});
    if (config.bwf) {
      // FFmpeg reads the time reference as a signed 64-bit number: a larger one is brought
      // within it here.
      const auto reference = std::min(config.bwf->time_reference_samples, largest_time_reference);
      args.insert(
          args.end(),
          {"-write_bext", "1", "-metadata", "time_reference=" + std::to_string(reference),
           "-metadata", "description=" + bwf_description(config.bwf->description), "-metadata",
           "originator=Velmiran", "-metadata", "originator_reference=" + origin.reference,
           "-metadata", "origination_date=" + origin.date, "-metadata",
           "origination_time=" + origin.time});
    }
  }
  args.push_back(config.out_path);
  return args;
}

Result<Nothing> export_dub_audio(FfmpegState& ffmpeg_state, DubAudioExportConfig config,
                                 const EventSink& emit) {
  auto ffmpeg = ffmpeg_path(ffmpeg_state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  if (config.takes.empty() && config.scope != "mix") return "aucune prise à exporter";
  // Each path that is set gets checked, even the source that a stem will replace.
  for (const auto& path : {config.base_stem_path, config.source_path}) {
    if (!path) continue;
    if (auto local = check_local_media(*path); !local.ok()) return local.error();
  }
  auto output = create_dub_temp_output(config.out_path, ExportKind::audio);
  if (!output.ok()) return output.error();
  auto args = dub_audio_args(config, bwf_origin_now());
  if (!args.ok()) return args.error();
  // The ticket lives until the function returns, so a cancel also reaches the move into place.
  DubRunTicket ticket;
  auto ran = run_dub_ffmpeg(
      ticket.run(),
      {ffmpeg.value(), std::move(args.value()),
       build_voice_mix_plan(config.takes, config.duration_sec), "audio", config.duration_sec},
      emit);
  if (!ran.ok()) return ran;
  return persist_dub_output(std::move(output.value()), ticket.run());
}

}  // namespace velmiran

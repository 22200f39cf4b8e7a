#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "export/dub_export.hpp"
#include "export/dub_run.hpp"
#include "ffmpeg/setup.hpp"

// The dubbed audio: the voice stream, over a base track or alone, as WAV with Broadcast Wave
// metadata or as MP3.
namespace velmiran {

// The Broadcast Wave description as its ASCII field holds it: accented letters and signs
// written in plain letters ("Épisode" as "Episode", "œ" as "oe"), "?" for what has no such
// form, control characters as spaces, at most 256 characters.
std::string bwf_description(const std::string& description);

// When and by what a Broadcast Wave file was made: the local date "YYYY-MM-DD" and time
// "HH:MM:SS", and a reference unique to the file in the EBU's form, 32 characters: the country
// "FR", the organisation "VLM", a 12-character serial, the time "HHMMSS" and 9 random digits.
struct BwfOrigin {
  std::string date;
  std::string time;
  std::string reference;
};
BwfOrigin bwf_origin(const std::tm& local, std::string_view serial, std::string_view random_digits);
// Now, with a serial and digits drawn at random.
BwfOrigin bwf_origin_now();

// The FFmpeg arguments; `config.out_path` already names the temporary output; `origin` goes
// into the Broadcast Wave header.
// Error: "mix complet demandé sans base (stem ou source)".
Result<std::vector<std::string>> dub_audio_args(const DubAudioExportConfig& config,
                                                const BwfOrigin& origin);

// The command `export_dub_audio`, on a blocking thread.
Result<Nothing> export_dub_audio(FfmpegState& ffmpeg_state, DubAudioExportConfig config,
                                 const EventSink& emit);

}  // namespace velmiran

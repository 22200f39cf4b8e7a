#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"

namespace velmiran {

// One point of the voice's gain envelope, sent as the JSON pair [time in seconds, gain].
struct CustomVoEnvelopePoint {
  double time_sec;
  double gain;
};

// The argument `args` of `render_custom_vo`.
struct CustomVoRenderArgs {
  std::string voice_path;
  std::string instrumental_path;
  std::vector<CustomVoEnvelopePoint> envelope;
  double duration_sec;
};

// Where the renders are written: "velmiran-custom-vo" in this user's temporary folder (not
// created here).
Result<std::filesystem::path> custom_vo_folder();

// Deletes the ".wav" files of `folder` last modified more than a day before `now`.
void sweep_stale_custom_vo(const std::filesystem::path& folder,
                           std::filesystem::file_time_type now);

// The mix written to `output`: voice × envelope + instrumental, 16-bit stereo 48 kHz WAV, with
// "custom-vo-render://progress" every 24,000 frames or more. Errors: "Enveloppe audio invalide.",
// "Durée invalide.", "Durée trop longue pour un WAV.", "Lancement de ffmpeg impossible : …",
// "Flux ffmpeg indisponible.", "Lecture d'une piste audio impossible.", or the system's text.
Result<Nothing> render_custom_vo_blocking(const std::filesystem::path& ffmpeg,
                                          const CustomVoRenderArgs& args,
                                          const std::filesystem::path& output,
                                          const EventSink& emit);

// The command `render_custom_vo`, on a blocking thread: the path of the rendered file.
Result<std::string> render_custom_vo(FfmpegState& ffmpeg_state, const CustomVoRenderArgs& args,
                                     const EventSink& emit);

// The command `discard_custom_vo_render`: deletes a render of the folder above; any other path
// is refused with "Chemin refusé.". A file already gone is not an error.
Result<Nothing> discard_custom_vo_file(const std::string& path);

}  // namespace velmiran

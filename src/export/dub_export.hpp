#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmiran {

// One recorded take placed on the timeline of the exported span. Times in milliseconds.
struct DubTakeInput {
  std::string file_path;
  std::uint64_t delay_ms;     // from the start of the exported span
  std::uint64_t trim_ms;      // skipped at the beginning of the file
  std::uint64_t duration_ms;  // used after `trim_ms`; 0: to the end of the file (default 0)
  float gain;                 // linear
  float pan;                  // -1 left … +1 right (default 0)
};

// Broadcast Wave metadata of a WAV dub export.
struct BwfMeta {
  std::uint64_t time_reference_samples;  // first sample's position, at 48,000 Hz
  std::string description;
};

// The argument `config` of `export_dub_audio`. Texts are compared later, exactly; the decoder
// accepts any.
struct DubAudioExportConfig {
  std::string out_path;
  std::string scope;  // "mix": voices over a base; anything else: voices alone
  std::optional<std::string> base_stem_path;
  std::optional<std::uint32_t> base_audio_index;
  std::optional<std::string> source_path;
  std::vector<DubTakeInput> takes;
  double duration_sec;
  std::optional<BwfMeta> bwf;
  std::string format;  // "mp3", else WAV (default "wav")
  std::optional<std::uint8_t> bit_depth;
  std::optional<std::uint32_t> mp3_bitrate_kbps;
  std::optional<double> start_sec;
  bool loudnorm;  // default false
};

// The argument `config` of `export_dub_video`.
struct DubVideoExportConfig {
  std::string source_path;
  std::string out_path;
  std::optional<std::string> base_stem_path;
  std::optional<std::uint32_t> base_audio_index;
  std::vector<DubTakeInput> takes;
  double duration_sec;
  std::uint32_t width;  // pixels
  std::uint32_t height;
  double fps;
  std::string quality;  // default "high"
  std::string codec;    // default "auto"
  std::optional<std::uint32_t> video_bitrate_kbps;
  std::optional<std::uint32_t> audio_bitrate_kbps;
  std::string audio_scope;  // default "mix"
  std::optional<double> start_sec;
  bool loudnorm;  // default false
};

}  // namespace velmiran

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "commands/table.hpp"
#include "export/dub_export.hpp"
#include "export/encoders.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/app.hpp"

// The dubbed video: the source's picture cut to the exported span and re-encoded (or copied),
// with the voices over a base track, the voices alone, or no audio, as AAC; small JPEG preview
// frames announced while FFmpeg runs.
namespace velmiran {

// The video codec arguments: "copy", H.264 or HEVC with the first usable encoder, at the
// quality's constant quality (software) or bitrate (hardware), or at `bitrate_kbps` when given.
std::vector<std::string> dub_video_encoder_args(const EncoderAvailability& encoders,
                                                std::uint32_t width, std::uint32_t height,
                                                double fps, const std::string& quality,
                                                const std::string& codec,
                                                std::optional<std::uint32_t> bitrate_kbps);

// The hardware decoding arguments matching the chosen encoder (`codec_name`: the source's video
// codec, which only QSV needs).
std::vector<std::string> dub_hwaccel_args(const std::vector<std::string>& encoder_args,
                                          const std::string& codec_name);

// The whole FFmpeg argument list; `config.out_path` already names the temporary output.
std::vector<std::string> dub_video_args(const DubVideoExportConfig& config,
                                        const std::vector<std::string>& encoder_args,
                                        const std::vector<std::string>& hwaccel_args,
                                        const std::filesystem::path& preview_dir,
                                        double seek_margin);

// "dub-export-preview" in the application's cache folder: one folder per export inside it.
std::filesystem::path dub_preview_root(const shell::App& app);

// The command `export_dub_video`, on a blocking thread.
Result<Nothing> export_dub_video(const std::filesystem::path& preview_root,
                                 FfmpegState& ffmpeg_state, DubVideoExportConfig config,
                                 const EventSink& emit);

}  // namespace velmiran

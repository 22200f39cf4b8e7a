#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "commands/result.hpp"
#include "export/ffmpeg_progress.hpp"
#include "export/video_export.hpp"
#include "ffmpeg/setup.hpp"

// The video export's render: the band strip and the source through one FFmpeg run into a
// temporary MP4, preview JPEGs announced while it runs, then the file stored at the destination.
namespace velmiran {

struct RenderTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  bool zscale = false;
};

// The codec name of the source's first video stream (the QSV decoder depends on it).
Result<std::string> probe_qsv_source_codec(const std::filesystem::path& ffprobe,
                                           const std::string& source);

// The blocking render of a started export. Owns the export's temporary folder: removed on every
// path once the band strip exists. "cancelled" when `cancel` was raised while FFmpeg ran or
// during the final copy.
Result<Nothing> render_video_export(ExportJob job, const SharedFlag& cancel, const EventSink& emit,
                                    const RenderTools& tools);

// Takes the started export out of `state` and renders it; a new start is refused until the
// render has ended.
Result<Nothing> run_video_export(ExportState& state, FfmpegState& ffmpeg_state,
                                 const EventSink& emit);

// What a preview watcher announces, and how often it looks.
struct PreviewAnnouncement {
  std::string_view event;
  std::chrono::milliseconds period;
};
inline constexpr PreviewAnnouncement video_export_previews{"video-export-preview-frame",
                                                           std::chrono::milliseconds(200)};
inline constexpr PreviewAnnouncement dub_export_previews{"dub-export:preview-frame",
                                                         std::chrono::milliseconds(250)};

// Announces the preview JPEGs ("p-%06d.jpg") of `folder`: every period, the second-newest frame
// when it is newer than the last announced one, as the event {path, index}; until it is
// destroyed or `cancel` is raised.
class PreviewWatcher {
 public:
  PreviewWatcher(std::filesystem::path folder, SharedFlag cancel, EventSink emit,
                 PreviewAnnouncement announcement = video_export_previews);
  ~PreviewWatcher();  // stops and joins

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The newest preview frame number among the names of `folder` ("p-<u32>.jpg"), 0 when none.
std::uint32_t newest_preview_index(const std::filesystem::path& folder);

}  // namespace velmiran

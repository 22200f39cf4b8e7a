#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "shell/json.hpp"

// Payloads and records that several subsystems send to the page in one shape. Keys are written
// in declaration order; numbers that are not finite are written as null.

namespace velmiran {

// Progress of a job measured in media time, in seconds.
struct TimeProgress {
  double processed_sec;
  double total_sec;
};

// Progress of one file through a download, a checksum verification or an install step.
struct FileProgress {
  std::string file;
  std::uint64_t bytes;
  std::uint64_t total;

  // bytes × 100 / total rounded down, 0 when total is 0; not clamped (past 100 when bytes
  // exceeds total).
  std::uint64_t percent() const;
};

// Progress of an audio extraction, in whole percent.
struct PercentProgress {
  std::uint32_t percent;
};

// One audio stream of a media file.
struct AudioTrackInfo {
  std::uint32_t audio_index;  // among the file's audio streams, from 0
  std::string codec;
  std::optional<std::string> language;
  std::uint32_t channels;
  std::optional<std::string> channel_layout;
  bool is_default;
  std::optional<std::string> title;
};

// One subtitle stream of a media file.
struct SubtitleTrackInfo {
  std::uint32_t subtitle_index;  // among the file's subtitle streams, from 0
  std::string codec;
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool is_default;
  bool forced;
};

// The description of a media file, as the media probe condenses it.
struct VideoProbe {
  std::string container;
  std::string video_codec;
  double duration_sec;
  std::uint32_t width;  // display size in pixels
  std::uint32_t height;
  double fps;
  bool hdr;
  std::vector<AudioTrackInfo> audio_tracks;
  std::vector<SubtitleTrackInfo> subtitle_tracks;
  bool needs_remux;
};

// The cloud job created by an uploaded audio file (separation or transcription).
struct UploadResponse {
  std::string job_id;
  std::string status;
  std::string ws_url;
};

// The failure of an audio upload, written as an object tagged by `kind`, the variant's fields
// after it.
struct UploadError {
  struct QuotaExceeded {
    shell::Json detail;  // the service's answer, any JSON value
  };
  struct AudioTooLarge {};
  struct JobInProgress {
    std::string active_job_id;
  };
  struct Http {
    std::uint16_t status;
    std::string body;
  };
  struct Network {
    std::string message;
  };

  std::variant<QuotaExceeded, AudioTooLarge, JobInProgress, Http, Network> kind;
};

// The `Network` failure of an audio file that cannot be opened for its upload: "Ouverture du
// fichier audio <path> impossible : <the system's reason in French>".
UploadError audio_unreadable(const std::string& path, std::error_code error);

// A number of a record: null when it is infinite or not a number.
shell::Json finite_or_null(double value);

shell::Json encode(const TimeProgress& progress);
shell::Json encode(const FileProgress& progress);
shell::Json encode(const PercentProgress& progress);
shell::Json encode(const AudioTrackInfo& track);
shell::Json encode(const SubtitleTrackInfo& track);
shell::Json encode(const VideoProbe& probe);
shell::Json encode(const UploadResponse& response);
shell::Json encode(const UploadError& error);

}  // namespace velmiran

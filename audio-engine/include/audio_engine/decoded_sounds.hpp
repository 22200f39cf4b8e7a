#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/decode.hpp"
#include "audio_engine/media.hpp"
#include "platform/child_process.hpp"

// Local tracks decoded once, whole, into files of a cache folder: the decoder's output from the
// track's first frame at a plan's rate, at speed 1, raw stereo f32le, so that a source stream
// reads any place of it at once instead of starting FFmpeg again after every seek (other speeds
// are decoded from the seek point each time: a decode per speed would fill the disk). A file is
// written under a temporary name from the output of one background FFmpeg, readable as far as
// it is written, and moved into place complete; the
// folder is kept under a byte budget, least recently used files first out. Shared by every
// player of the process; its methods may be called from any thread.
namespace velmiran::audio {

inline constexpr std::uint64_t decoded_sounds_budget = 8'589'934'592;  // 8 GiB on disk
inline constexpr std::size_t decoded_sounds_jobs = 2;                  // decodes at once

class DecodedSounds {
 public:
  explicit DecodedSounds(std::filesystem::path folder,
                         std::uint64_t budget_bytes = decoded_sounds_budget);
  ~DecodedSounds();  // ends the decodes under way; their temporary files go
  DecodedSounds(const DecodedSounds&) = delete;
  DecodedSounds& operator=(const DecodedSounds&) = delete;

  // The decode of `media` as `request` asks (its position aside) as far as it is written: the
  // complete file, marked as just used, or the part a running decode has written so far. When
  // there is none its decode starts in the background unless it failed before or too many run,
  // and the part of that new decode is given. Relay inputs and other speeds than 1 are never
  // decoded whole.
  std::shared_ptr<const DecodedFile> find_or_start(const std::filesystem::path& ffmpeg,
                                                   const PlanMedia& media,
                                                   const DecodeRequest& request);
  // Waits for the decodes under way (tests and benchmarks).
  void wait_idle();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Job {
    std::unique_ptr<platform::ChildProcess> child;
    std::shared_ptr<DecodedFile> file;  // the temporary file
    std::thread writer;
    bool done = false;
  };

  std::shared_ptr<const DecodedFile> start_decode(const std::filesystem::path& ffmpeg,
                                                  const PlanMedia& media,
                                                  const DecodeRequest& request,
                                                  const std::string& name);  // under mutex_
  void finish(const std::string& name, DecodedFile& file, bool decoded);
  void keep_within_budget(const std::string& kept);
  void reap_done_jobs();  // under mutex_

  std::filesystem::path folder_;
  std::uint64_t budget_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Job> jobs_;  // by file name
  std::set<std::string> failed_;
  bool closing_ = false;
};

}  // namespace velmiran::audio

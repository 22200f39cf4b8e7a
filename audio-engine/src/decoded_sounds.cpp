#include "audio_engine/decoded_sounds.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "audio_engine/thread_name.hpp"
#include "platform/child_process.hpp"
#include "platform/sha256.hpp"

namespace velmiran::audio {
namespace {

namespace fs = std::filesystem;

constexpr const char* decoded_extension = ".f32";
constexpr const char* partial_extension = ".tmp";
// Temporary files older than this belong to no running decode (another studio's decode is
// younger).
constexpr auto abandoned_after = std::chrono::hours(24);

std::atomic<std::uint64_t> partial_counter{0};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The file's name: a digest of everything the decode depends on, the track's size and change
// time included (a changed file is decoded again, the old decode ages out).
std::optional<std::string> decoded_name(const fs::path& path, const PlanMedia& media,
                                        const DecodeRequest& request) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  const auto changed = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const std::string key =
      "pcm f32le stereo 1\n" + path.string() + "\n" + std::to_string(size) + "\n" +
      std::to_string(changed.time_since_epoch().count()) + "\n" +
      std::to_string(media.audio_index) + "\n" + std::to_string(request.sample_rate) + "\n" +
      std::to_string(media.media_sample_rate) + "\n" + number(media.media_start_time);
  return platform::sha256_hex(key) + decoded_extension;
}

void sweep_abandoned(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != partial_extension) continue;
    const auto changed = entry.last_write_time(error);
    if (!error && fs::file_time_type::clock::now() - changed > abandoned_after) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace

DecodedSounds::DecodedSounds(fs::path folder, std::uint64_t budget_bytes)
    : folder_(std::move(folder)), budget_bytes_(budget_bytes) {
  sweep_abandoned(folder_);
}

DecodedSounds::~DecodedSounds() {
  std::vector<std::thread> waiters;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& [name, job] : jobs_) {
      if (!job.done) job.child->kill_tree();
      waiters.push_back(std::move(job.waiter));
    }
  }
  for (auto& waiter : waiters) waiter.join();
}

std::optional<fs::path> DecodedSounds::find_or_start(const fs::path& ffmpeg, const PlanMedia& media,
                                                     const DecodeRequest& request) {
  const auto* path = std::get_if<LocalPath>(&media.input);
  if (!path || request.speed != 1.0) return std::nullopt;
  const auto name = decoded_name(*path, media, request);
  if (!name) return std::nullopt;
  const auto decoded = folder_ / *name;
  std::error_code error;
  if (fs::is_regular_file(decoded, error)) {
    fs::last_write_time(decoded, fs::file_time_type::clock::now(), error);
    return decoded;
  }

  std::lock_guard lock(mutex_);
  reap_done_jobs();
  if (closing_ || jobs_.contains(*name) || failed_.contains(*name) ||
      jobs_.size() >= decoded_sounds_jobs) {
    return std::nullopt;
  }
  DecodeRequest whole = request;
  whole.start_seconds = 0.0;
  auto args = ffmpeg_pcm_args(whole, media.input);
  if (!args || args->empty() || args->back() != "pipe:1") return std::nullopt;
  fs::create_directories(folder_, error);
  if (error) return std::nullopt;
  const auto partial = folder_ / (*name + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(partial_counter++) + partial_extension);
  args->back() = "file:" + partial.string();

  platform::ChildOptions options;
  options.argv.push_back(ffmpeg.string());
  options.argv.insert(options.argv.end(), args->begin(), args->end());
  options.monitor_name = "audio-pcm-cache";
  std::string spawn_error;
  auto child = platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) {
    failed_.insert(*name);
    return std::nullopt;
  }
  auto& job = jobs_[*name];
  job.child = std::move(child);
  try {
    job.waiter = std::thread([this, name = *name, partial, child = job.child.get()] {
      name_current_thread("audio-pcm-cache");
      const auto exit = child->wait();
      finish(name, partial, exit.code == 0 && !exit.killed);
    });
  } catch (const std::system_error&) {
    job.child->kill_tree();
    job.child->wait();
    fs::remove(partial, error);
    jobs_.erase(*name);
  }
  return std::nullopt;
}

void DecodedSounds::finish(const std::string& name, const fs::path& partial, bool decoded) {
  std::error_code error;
  bool placed = false;
  {
    std::lock_guard lock(mutex_);
    if (decoded && !closing_) {
      fs::rename(partial, folder_ / name, error);
      placed = !error;
    }
    if (!placed) {
      fs::remove(partial, error);
      if (!closing_) failed_.insert(name);
    }
  }
  if (placed) keep_within_budget(name);
  std::lock_guard lock(mutex_);
  jobs_[name].done = true;
  changed_.notify_all();
}

// Removes the least recently used decodes until the folder holds at most the budget.
void DecodedSounds::keep_within_budget(const std::string& kept) {
  struct Decoded {
    fs::path path;
    std::uint64_t bytes;
    fs::file_time_type used;
  };
  std::vector<Decoded> files;
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.path().extension() != decoded_extension) continue;
    const auto bytes = entry.file_size(error);
    const auto used = entry.last_write_time(error);
    if (error) continue;
    files.push_back({entry.path(), bytes, used});
    total += bytes;
  }
  // Oldest use first; the new decode last, so it goes only when it alone is over the budget.
  std::sort(files.begin(), files.end(), [&](const Decoded& a, const Decoded& b) {
    return std::pair(a.path.filename() == kept, a.used) <
           std::pair(b.path.filename() == kept, b.used);
  });
  for (const auto& file : files) {
    if (total <= budget_bytes_) break;
    fs::remove(file.path, error);
    total -= file.bytes;
  }
}

void DecodedSounds::reap_done_jobs() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (!it->second.done) {
      ++it;
      continue;
    }
    it->second.waiter.join();
    it = jobs_.erase(it);
  }
}

void DecodedSounds::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return std::all_of(jobs_.begin(), jobs_.end(),
                       [](const auto& entry) { return entry.second.done; });
  });
}

}  // namespace velmiran::audio

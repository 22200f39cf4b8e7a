/*
 * Keeps whole decoded audio tracks as raw PCM files in a folder, so that one ffmpeg run serves
 * later requests for the same track. find_or_start opens a finished file or joins a running
 * decode; otherwise start_decode spawns ffmpeg and a writer thread that copies its output into a
 * temporary file. Readers can follow that file as it grows through its frame count and state. The
 * writer ends in finish, which renames the file into place and trims the folder to its budget.
 * mutex_ guards jobs_, failed_ and closing_, and is held across the rename.
 */
#include "audio_engine/decoded_sounds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Seventeen significant digits tell any two different doubles apart, so distinct start times get
// distinct names.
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
  // start_seconds and speed are left out because a stored decode starts at zero and runs at speed
  // 1.0. Anything else that comes to change the samples must join this text, or a stale file would
  // be served.
  const std::string key =
      "pcm f32le stereo 1\n" + path.string() + "\n" + std::to_string(size) + "\n" +
      std::to_string(changed.time_since_epoch().count()) + "\n" +
      std::to_string(media.audio_index) + "\n" + std::to_string(request.sample_rate) + "\n" +
      std::to_string(media.media_sample_rate) + "\n" + number(media.media_start_time);
  return platform::sha256_hex(key) + decoded_extension;
}

// Copies the decoder's output into the temporary file, counting the frames written as they land.
// False on a read or write error.
bool copy_decoded(int output, int written_to, DecodedFile& file) {
  std::vector<char> buffer(65'536);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t got = ::read(output, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote =
          ::write(written_to, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      put += wrote;
    }
    total += static_cast<std::uint64_t>(got);
    // Counts whole frames only: with 8-byte frames, 20 bytes landed publish 2. The release store
    // follows the write, so a reader that acquires the count finds those bytes in the file.
    file.frames.store(total / sizeof(Frame), std::memory_order_release);
  }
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
    // Killing the child ends the writer's blocking read. The threads are joined after the lock is
    // released, because finish needs mutex_ to complete.
    for (auto& [name, job] : jobs_) {
      if (!job.done) job.child->kill_tree();
      waiters.push_back(std::move(job.writer));
    }
  }
  for (auto& waiter : waiters) waiter.join();
}

std::shared_ptr<const DecodedFile> DecodedSounds::find_or_start(const fs::path& ffmpeg,
                                                                const PlanMedia& media,
                                                                const DecodeRequest& request) {
  const auto* path = std::get_if<LocalPath>(&media.input);
  if (!path || request.speed != 1.0) return nullptr;
  const auto name = decoded_name(*path, media, request);
  if (!name) return nullptr;
  const auto decoded = folder_ / *name;
  std::lock_guard lock(mutex_);  // a decode is moved into place under it
  // Only finished decodes are given this name, so a successful open means the whole track is
  // there.
  platform::UniqueFd opened(::open(decoded.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (opened && ::fstat(opened.get(), &status) == 0) {
    std::error_code error;
    // The write time doubles as the time of last use, which keep_within_budget sorts by.
    fs::last_write_time(decoded, fs::file_time_type::clock::now(), error);
    auto whole = std::make_shared<DecodedFile>();
    whole->path = decoded;
    whole->fd = std::move(opened);
    whole->frames = static_cast<std::uint64_t>(status.st_size) / sizeof(Frame);
    whole->state = DecodedFile::State::whole;
    return whole;
  }
  reap_done_jobs();
  if (const auto running = jobs_.find(*name); running != jobs_.end()) return running->second.file;
  // At the job limit the request is turned down, not queued. A name in failed_ is not decoded
  // again by this object.
  if (closing_ || failed_.contains(*name) || jobs_.size() >= decoded_sounds_jobs) return nullptr;
  return start_decode(ffmpeg, media, request, *name);
}

// Runs with mutex_ already held by find_or_start, since it changes jobs_ and failed_.
std::shared_ptr<const DecodedFile> DecodedSounds::start_decode(const fs::path& ffmpeg,
                                                               const PlanMedia& media,
                                                               const DecodeRequest& request,
                                                               const std::string& name) {
  // Decoding from zero lets one file serve requests for any start.
  DecodeRequest whole = request;
  whole.start_seconds = 0.0;
  auto args = ffmpeg_pcm_args(whole, media.input);
  if (!args || args->empty() || args->back() != "pipe:1") return nullptr;
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return nullptr;
  auto file = std::make_shared<DecodedFile>();
  // The process id and the counter keep apart the temporary files of several processes and of
  // repeated decodes. The extension comes last so that sweep_abandoned can recognise leftovers.
  file->path = folder_ / (name + "." + std::to_string(::getpid()) + "-" +
                          std::to_string(partial_counter++) + partial_extension);
  platform::UniqueFd written_to(
      ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!written_to) return nullptr;
  file->fd = platform::UniqueFd(::open(file->path.c_str(), O_RDONLY | O_CLOEXEC));

  platform::ChildOptions options;
  options.argv.push_back(ffmpeg.string());
  options.argv.insert(options.argv.end(), args->begin(), args->end());
  options.monitor_name = "audio-pcm-cache";
  options.raw_stdout = true;
  std::string spawn_error;
  auto child = file->fd ? platform::ChildProcess::spawn(std::move(options), spawn_error) : nullptr;
  if (!child) {
    fs::remove(file->path, error);
    failed_.insert(name);
    return nullptr;
  }
  auto& job = jobs_[name];
  job.child = std::move(child);
  job.file = file;
  try {
    // The raw child pointer stays valid because a job is erased only once its writer is joined, or
    // below when the thread could not start. A quick writer blocks in finish until find_or_start
    // releases mutex_.
    job.writer =
        std::thread([this, name, file, child = job.child.get(), output = job.child->take_stdout(),
                     written_to = std::move(written_to)]() mutable {
          name_current_thread("audio-pcm-cache");
          const bool copied = copy_decoded(output.get(), written_to.get(), *file);
          // Nothing reads the pipe after a failed copy, so ffmpeg could block on a full pipe and
          // the wait below would hang.
          if (!copied) child->kill_tree();
          const auto exit = child->wait();
          written_to.reset();
          finish(name, *file, copied && exit.code == 0 && !exit.killed);
        });
  } catch (const std::system_error&) {
    job.child->kill_tree();
    job.child->wait();
    fs::remove(file->path, error);
    jobs_.erase(name);
    return nullptr;
  }
  return file;
}

void DecodedSounds::finish(const std::string& name, DecodedFile& file, bool decoded) {
  std::error_code error;
  bool placed = false;
  {
    std::lock_guard lock(mutex_);
    if (decoded && !closing_) {
      // Within one folder the rename is atomic, and descriptors already open go on reading the
      // same file.
      fs::rename(file.path, folder_ / name, error);
      placed = !error;
    }
    if (!placed) {
      fs::remove(file.path, error);
      if (!closing_) failed_.insert(name);
    }
    // Stored after the last frame count, so a reader that acquires the final state also sees the
    // final length.
    file.state.store(placed ? DecodedFile::State::whole : DecodedFile::State::cut,
                     std::memory_order_release);
  }
  if (placed) keep_within_budget(name);
  std::lock_guard lock(mutex_);
  // Set last because reap_done_jobs joins under mutex_; once it can see done, the writer no longer
  // needs the lock.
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
  // With a budget of 100 and files of 50, 40 and a new one of 30, the total is 120; dropping the
  // 50, if used longest ago, leaves 70 and the loop stops. Readers holding a descriptor keep their
  // data after the removal.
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
    it->second.writer.join();
    it = jobs_.erase(it);
  }
}

// Finished jobs stay in jobs_ until the next reap, so the wait tests done and not an empty map.
void DecodedSounds::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return std::all_of(jobs_.begin(), jobs_.end(),
                       [](const auto& entry) { return entry.second.done; });
  });
}

}  // namespace velmiran::audio

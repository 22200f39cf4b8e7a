/*
 * Turns a list of dub takes into one raw voice stream, decoding ahead on several threads while a
 * single thread mixes. Takes are sorted by delay and dealt in rotation to the decode threads, each
 * with its own bounded channel; the mixer reads the channels in the same rotation, which restores
 * the order without a shared queue. It keeps one decoded take in hand and makes it active once its
 * start falls inside the current block. At the end the decoding children are killed, then blocked
 * senders released, then threads joined, and only after that may the export be killed.
 */
#include "export/voice_mix.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/media_input.hpp"
#include "platform/child_process.hpp"
#include "platform/pipe_signal_blocked.hpp"
#include "platform/write_all.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// Decoded bytes are copied straight into floats and mixed floats are written out as raw bytes,
// with no swapping on either side, so the host's byte order must be the stream's.
static_assert(std::endian::native == std::endian::little, "the voice stream is f32le");

// Takes are held whole in memory, so these two limits bound it: four threads with two queued takes
// each leave at most eight waiting, besides the one each thread is decoding or trying to send.
constexpr std::size_t max_decode_threads = 4;
constexpr std::size_t decoded_takes_queued = 2;  // per decode thread

// A huge delay sticks at the maximum; wrapping would turn it into a small frame number and place
// the take near the start.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

// Keeps the end of a take at or after its start: a wrapped sum would make a late take look already
// finished.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

// A queue of at most `capacity` values between one sending and one receiving thread; either
// side may leave, which ends the other's waits.
template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  // False when the receiver has left (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(mutex_);
    // Also wakes when the receiver leaves, otherwise a thread facing a full queue could never be
    // joined. Both conditions can hold at once, hence the separate test that follows.
    changed_.wait(lock, [this] { return receiver_gone_ || queue_.size() < capacity_; });
    if (receiver_gone_) return false;
    queue_.push_back(std::move(value));
    // Both sides wait on the same condition variable, so every change wakes all waiters and each
    // checks its own condition again.
    changed_.notify_all();
    return true;
  }
  // Nothing once the sender has left and the queue is empty, or once `stop` is requested.
  std::optional<T> receive(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The overload taking a stop token needs condition_variable_any; it ends the wait on a stop
    // request without anyone having to notify.
    changed_.wait(lock, stop, [this] { return sender_gone_ || !queue_.empty(); });
    // Values still queued after the sender has left are delivered first; a stop request abandons
    // them.
    if (queue_.empty() || stop.stop_requested()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return value;
  }
  void sender_leaves() { leave(sender_gone_); }
  void receiver_leaves() { leave(receiver_gone_); }

 private:
  void leave(bool& side) {
    // The flag changes under the mutex, so a waiter that has just tested its condition and is
    // about to sleep cannot miss the notification.
    std::lock_guard lock(mutex_);
    side = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> queue_;
  std::size_t capacity_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

using TakeChannel = BoundedChannel<Result<DecodedTake>>;

// The decoding children running now, so that the end of the mix stops them at once instead of
// waiting for takes whose samples nobody will read.
class RunningDecodes {
 public:
  // False once stopped: the child is killed instead of kept.
  bool add(const std::shared_ptr<platform::ChildProcess>& child) {
    // Test and insertion share the lock with stop(), so a child is either in the list when stop()
    // walks it or is killed here. None can slip between the two.
    std::lock_guard guard(lock_);
    if (stopped_) {
      child->kill_tree();
      return false;
    }
    children_.push_back(child);
    return true;
  }
  void remove(const std::shared_ptr<platform::ChildProcess>& child) {
    std::lock_guard guard(lock_);
    std::erase(children_, child);
  }
  void stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    for (const auto& child : children_) child->kill_tree();
  }
  bool stopped() {
    std::lock_guard guard(lock_);
    return stopped_;
  }

 private:
  std::mutex lock_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<platform::ChildProcess>> children_;
};

// Declared ahead because the decode threads call it; the definition comes after take_filter, on
// which it depends.
Result<DecodedTake> decode_take(const fs::path& ffmpeg, const DubTakeInput& take,
                                RunningDecodes* running);

// What the decode threads share with the mixer; the threads keep it alive after the mix ends.
struct DecodeWork {
  fs::path ffmpeg;
  std::vector<DubTakeInput> takes;  // sorted by delay
  // One per decode thread. Like `takes`, it is complete before the first thread starts and never
  // resized afterwards, so the threads index it without a lock.
  std::vector<std::unique_ptr<TakeChannel>> channels;
  RunningDecodes running;
};

// Thread `first` decodes takes first, first + step, … and hands each over in order; it ends
// early when the mixer has gone.
void decode_take_thread(std::shared_ptr<DecodeWork> work, std::size_t first, std::size_t step) {
  auto& channel = *work->channels[first];
  // With four threads, thread 1 decodes takes 1, 5, 9 and so on.
  for (std::size_t index = first; index < work->takes.size(); index += step) {
    if (work->running.stopped()) break;
    // A failed take is sent like any other, as an error, so the mixer meets it at its place in the
    // order. The send blocks while the channel is full, which keeps decoding from running far
    // ahead.
    if (!channel.send(decode_take(work->ffmpeg, work->takes[index], &work->running))) break;
  }
  // Without this a mixer waiting on an empty channel would sleep until a stop request.
  channel.sender_leaves();
}

// Hands the decoded takes to the mixer in delay order.
class DecodedTakes {
 public:
  DecodedTakes(const fs::path& ffmpeg, std::vector<DubTakeInput> takes)
      : work_(std::make_shared<DecodeWork>()) {
    // The mixer stops looking for new takes at the first one that starts after the block, which is
    // only right in delay order. Equal delays keep their given order.
    std::stable_sort(takes.begin(), takes.end(),
                     [](const auto& a, const auto& b) { return a.delay_ms < b.delay_ms; });
    work_->ffmpeg = ffmpeg;
    work_->takes = std::move(takes);
    // At least one thread even without takes, so there is always a channel to take the remainder
    // by; that thread finds nothing to do and ends.
    const std::size_t threads =
        std::min(std::max<std::size_t>(work_->takes.size(), 1), max_decode_threads);
    // All channels exist before any thread starts, since adding one could move the vector's
    // storage while a thread reads it.
    for (std::size_t t = 0; t < threads; ++t) {
      work_->channels.push_back(std::make_unique<TakeChannel>(decoded_takes_queued));
    }
    for (std::size_t t = 0; t < threads; ++t) {
      decoders_.emplace_back(decode_take_thread, work_, t, threads);
    }
  }
  // A decoding child still running when the mix ends is killed; no decoder outlives the mix.
  ~DecodedTakes() {
    // The order matters: killing the children ends the waits inside decode_take, the channels'
    // notice ends blocked sends, and only then can clear(), which joins each thread, return
    // promptly.
    work_->running.stop();
    for (auto& channel : work_->channels) channel->receiver_leaves();
    decoders_.clear();
  }
  DecodedTakes(const DecodedTakes&) = delete;
  DecodedTakes& operator=(const DecodedTakes&) = delete;

  // The next take, its error, or nothing after the last (or once `stop` is requested).
  std::optional<Result<DecodedTake>> next(std::stop_token stop) {
    if (next_ >= work_->takes.size()) return std::nullopt;
    // The same rotation as in decode_take_thread: with four channels, take 5 is the second value
    // of channel 1.
    auto& channel = *work_->channels[next_ % work_->channels.size()];
    ++next_;
    auto take = channel.receive(stop);
    // Tested before the empty case, so that a requested stop ends quietly while a channel that
    // closed without its take is reported as an error.
    if (stop.stop_requested()) return std::nullopt;
    if (!take) return Result<DecodedTake>("décodage des prises interrompu");
    return take;
  }

 private:
  std::shared_ptr<DecodeWork> work_;
  std::vector<std::jthread> decoders_;
  std::size_t next_ = 0;
};

struct ActiveTake {
  std::vector<float> samples;
  std::uint64_t delay_frames;
  // Samples are interleaved stereo, two floats per frame.
  std::uint64_t frames() const { return samples.size() / 2; }
};

// Adds the part of `take` inside [v, end) to `block` (which starts at frame v).
void add_take(const ActiveTake& take, std::uint64_t v, std::uint64_t end, float* block) {
  // All positions are absolute frames. For block [4800, 9600) and a take of 2000 frames delayed by
  // 6000, s is 6000 and e is 8000: 4000 floats are added from the take's first sample, starting at
  // float 2400 of the block.
  const std::uint64_t d = take.delay_frames;
  const std::uint64_t s = std::max(v, d);
  const std::uint64_t e = std::min(end, saturating_add(d, take.frames()));
  if (s >= e) return;
  const float* from = take.samples.data() + 2 * (s - d);
  float* to = block + 2 * (s - v);
  const std::uint64_t count = 2 * (e - s);
  for (std::uint64_t i = 0; i < count; ++i) to[i] += from[i];
}

}  // namespace

std::optional<VoiceMixPlan> build_voice_mix_plan(const std::vector<DubTakeInput>& takes,
                                                 double duration_sec) {
  if (takes.empty()) return std::nullopt;
  std::uint64_t frames = 0;
  // A duration that is not finite leaves 0 frames: the mix then writes nothing and just closes the
  // pipe.
  if (std::isfinite(duration_sec)) {
    const double exact = std::round(std::max(duration_sec, 0.0) * voice_rate);
    // The literal becomes 2^64 as a double. Converting a value that large to 64 bits is undefined,
    // so it is caught before the cast. An ordinary 1.5 s gives 72000.
    frames = exact >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(exact);
  }
  return VoiceMixPlan{takes, frames};
}

std::string take_filter(const DubTakeInput& take) {
  std::string trim;
  // A duration of 0 means up to the end of the file, so the trim is left out only when both values
  // are 0.
  if (take.trim_ms != 0 || take.duration_ms != 0) {
    const std::string start = three_decimals(static_cast<double>(take.trim_ms) / 1000.0);
    if (take.duration_ms == 0) {
      trim = "atrim=start=" + start + ",asetpts=PTS-STARTPTS,";
    } else {
      // The end is a position in the source, not a length: a trim of 1500 and a duration of 2000
      // give start=1.500:end=3.500. The asetpts step then makes the kept part start at time zero.
      const auto end = saturating_add(take.trim_ms, take.duration_ms);
      trim = "atrim=start=" + start + ":end=" + three_decimals(static_cast<double>(end) / 1000.0) +
             ",asetpts=PTS-STARTPTS,";
    }
  }
  std::string pan;
  if (std::fabs(take.pan) > 0.005f) {
    // Panning only lowers the opposite side: 0.5 gives left 0.5 and right 1, -0.5 gives left 1 and
    // right 0.5.
    const float left = std::min(1.0f - std::max(take.pan, 0.0f), 1.0f);
    const float right = std::min(1.0f + std::min(take.pan, 0.0f), 1.0f);
    // "pan" on a mono input would leave c1 silent: the take is made stereo before it.
    pan = "aformat=channel_layouts=stereo,pan=stereo|c0=" + three_decimals(left) +
          "*c0|c1=" + three_decimals(right) + "*c1,";
  }
  // The closing format is required, not cosmetic: raw f32le has no header, and the reader assumes
  // two channels at 48 kHz.
  return trim + "volume=" + three_decimals(take.gain) + "," + pan +
         "aformat=sample_rates=48000:channel_layouts=stereo";
}

namespace {

Result<DecodedTake> decode_take(const fs::path& ffmpeg, const DubTakeInput& take,
                                RunningDecodes* running) {
  auto input = local_media_input(take.file_path);
  if (!input.ok()) return input.error();
  platform::ChildOptions options;
  options.argv = {ffmpeg.string(), "-nostdin", "-v",  "error",           "-i", input.value(),
                  "-map",          "0:a:0",    "-af", take_filter(take), "-f", "f32le",
                  "pipe:1"};
  std::string samples;
  std::string errors;
  // The whole decoded take is gathered in memory before it is converted.
  options.on_stdout_bytes = [&samples](std::string_view bytes) { samples.append(bytes); };
  options.on_stderr_line = [&errors](std::string_view line) {
    errors.append(line).push_back('\n');
  };
  std::string spawn_error;
  std::shared_ptr<platform::ChildProcess> child =
      platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) return "ffmpeg spawn: " + spawn_error;
  // Refused when the mix has ended in the meantime; the child has then already been killed.
  if (running && !running->add(child)) return "décodage des prises interrompu";
  const auto exit = child->wait();
  if (running) running->remove(child);
  // Looked at before the exit code, so that a child killed by the end of the mix is not reported
  // as an unreadable take.
  if (exit.killed) return "décodage des prises interrompu";
  if (exit.code != 0) {
    return "prise illisible (" + take.file_path + ") :\n" + last_lines(errors, 4);
  }
  DecodedTake decoded;
  // The division drops an incomplete last float: 10 bytes give 2 samples.
  decoded.samples.resize(samples.size() / sizeof(float));
  std::memcpy(decoded.samples.data(), samples.data(), decoded.samples.size() * sizeof(float));
  // 48 frames per millisecond, so a delay of 250 ms is frame 12000.
  decoded.delay_frames = saturating_mul(take.delay_ms, voice_rate / 1000);
  return decoded;
}

}  // namespace

// For a take decoded outside a mix: with no registry, nothing but the end of FFmpeg itself ends
// the wait.
Result<DecodedTake> decode_take(const fs::path& ffmpeg, const DubTakeInput& take) {
  return decode_take(ffmpeg, take, nullptr);
}

std::optional<std::string> mix_voices_blocking(const fs::path& ffmpeg,
                                               std::vector<DubTakeInput> takes,
                                               std::uint64_t total_frames, platform::UniqueFd pipe,
                                               const std::atomic<bool>& cancel,
                                               const std::function<void()>& kill_export,
                                               std::stop_token stop) {
  std::optional<std::string> failure;
  {
    // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the process;
    // here it has to come back as a failed write.
    const platform::PipeSignalBlocked no_sigpipe;
    DecodedTakes decoded(ffmpeg, std::move(takes));
    std::optional<ActiveTake> pending;
    // Moves the next decoded take into `pending`; false on a decoding failure.
    const auto receive = [&] {
      pending.reset();
      auto next = decoded.next(stop);
      // Running out of takes is not a failure: `pending` stays empty and the mix goes on, with
      // silence where no take is active, up to the total length.
      if (!next) return true;
      if (!next->ok()) {
        failure = next->error().value.get<std::string>();
        return false;
      }
      pending = ActiveTake{std::move(next->value().samples), next->value().delay_frames};
      return true;
    };

    std::vector<float> block(2 * voice_block_frames);
    std::list<ActiveTake> active;
    bool going = receive();
    for (std::uint64_t v = 0; going && v < total_frames;) {
      if (cancel.load() || stop.stop_requested()) break;
      // The last block may be shorter: 10000 frames are written as blocks ending at 4800, 9600 and
      // 10000.
      const std::uint64_t end = std::min(v + voice_block_frames, total_frames);
      // Several takes may start in one block, so this repeats until the one in hand starts later.
      // Each pass waits for the next decode, because the block cannot be written before its takes
      // are known.
      while (going && pending && pending->delay_frames < end) {
        active.push_back(std::move(*pending));
        going = receive();
      }
      if (!going) break;
      std::fill_n(block.begin(), 2 * (end - v), 0.0f);
      for (const auto& take : active) add_take(take, v, end, block.data());
      // Frees the samples of takes that end with this block, so memory follows the takes being
      // heard and not the whole export.
      active.remove_if([end](const ActiveTake& take) {
        return saturating_add(take.delay_frames, take.frames()) <= end;
      });
      if (!platform::write_all(pipe.get(), reinterpret_cast<const char*>(block.data()),
                               2 * (end - v) * sizeof(float))) {
        break;
      }
      v = end;
    }
    // Closed before the decoders are joined at the end of this scope, so the reader sees the end
    // of the stream without waiting for them.
    pipe.reset();
  }
  if (failure) kill_export();
  return failure;
}

}  // namespace velmiran

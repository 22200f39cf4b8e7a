/*
 * Mixes a voice track, scaled by a gain envelope, with an instrumental into a 16-bit stereo WAV.
 * render_custom_vo picks a new file name and clears old renders, then render_custom_vo_blocking
 * checks the arguments and starts one FFmpeg decoder per track. A TrackReader thread per decoder
 * queues blocks of samples, and Render takes one block from both at a time, mixes them and writes
 * the result. The header is written first with a zero size and overwritten once the length is
 * known. On failure the decoders are killed and the partial file is deleted.
 */
#include "export/custom_vo_render.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "audio_engine/envelope.hpp"
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/media_input.hpp"
#include "log/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/private_temp.hpp"
#include "platform/system_error_text.hpp"
#include "platform/uuid_v7.hpp"
#include "platform/write_all.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using audio::EnvelopePoint;
using platform::system_error_text;
using platform::UniqueFd;

constexpr double rate = 48'000;
// 1,073,741,814 × 4 + 36 is 4,294,967,292, and one more frame would give 4,294,967,296, just past
// 32 bits. At 48 kHz this is a little over 6 hours 12 minutes.
constexpr std::uint64_t largest_frames = 1'073'741'814;  // frames × 4 + 36 fits 32 bits
// Holds 8,192 floats, which is 4,096 stereo frames or about 85 ms.
constexpr std::size_t read_block = 32'768;               // bytes of one track per step
// With full blocks this caps the queue at 1 MiB per track, about 2.7 seconds of sound.
constexpr std::size_t blocks_ahead = 32;                 // read ahead of the mix per track
// Bounds how long a reader blocked on a silent decoder takes to notice that it must stop.
constexpr int stop_check_ms = 100;
constexpr std::size_t write_buffer = 65'536;
constexpr int pipe_bytes = 1 << 20;
constexpr std::uint64_t progress_every = 24'000;  // frames
constexpr auto stale_after = std::chrono::seconds(86'400);

const std::string bad_envelope = "Enveloppe audio invalide.";
const std::string too_long = "Durée trop longue pour un WAV.";
constexpr std::string_view custom_vo_progress = "custom-vo-render://progress";

// Converting a double beyond the integer's range is undefined, so large values, infinity included,
// are capped first. Callers must pass neither NaN nor a negative number; both clamp to zero and
// test for finiteness beforehand.
std::uint64_t saturated_frames(double frames) {
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

Result<std::vector<EnvelopePoint>> envelope_frames(const CustomVoRenderArgs& args) {
  std::vector<EnvelopePoint> points;
  points.reserve(args.envelope.size());
  for (const auto& point : args.envelope) {
    if (!std::isfinite(point.time_sec)) return bad_envelope;
    // Times before the start move to frame 0, and 1.5 s becomes frame 72,000. Validation comes
    // after this conversion, so it judges the rounded frames, where two very close points may have
    // become the same one.
    points.push_back({saturated_frames(std::round(std::max(point.time_sec, 0.0) * rate)),
                      static_cast<float>(point.gain)});
  }
  if (!audio::validate_envelope_points(points)) return bad_envelope;
  return points;
}

// The canonical 44-byte header of 16-bit stereo 48 kHz PCM holding `data_bytes`.
std::array<char, 44> wav_header(std::uint32_t data_bytes) {
  std::array<char, 44> header{};
  // The argument's type sets how many bytes are written, so the explicit 16-bit and 32-bit types
  // below are part of the layout. Bytes are copied in the machine's order, which must be
  // little-endian.
  const auto put = [&header](std::size_t at, auto value) {
    std::memcpy(header.data() + at, &value, sizeof value);
  };
  std::memcpy(header.data(), "RIFF", 4);
  put(4, static_cast<std::uint32_t>(36 + data_bytes));
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  put(16, std::uint32_t{16});
  put(20, std::uint16_t{1});
  put(22, std::uint16_t{2});
  put(24, std::uint32_t{48'000});
  put(28, std::uint32_t{192'000});
  put(32, std::uint16_t{4});
  put(34, std::uint16_t{16});
  std::memcpy(header.data() + 36, "data", 4);
  put(40, data_bytes);
  return header;
}

// One decoding FFmpeg: the file's first audio stream as f32le stereo 48 kHz on its standard
// output, at most `duration` long. Its standard error goes nowhere.
Result<std::unique_ptr<platform::ChildProcess>> decode_track_f32(const fs::path& ffmpeg,
                                                                 const std::string& input,
                                                                 double duration) {
  platform::ChildOptions options;
  // Both tracks are brought to the same rate and channel count here, which is what lets the mixer
  // add them sample by sample.
  options.argv = {ffmpeg.string(),
                  "-nostdin",
                  "-v",
                  "error",
                  "-i",
                  ffmpeg_file_input(input),
                  "-map",
                  "0:a:0",
                  "-vn",
                  "-t",
                  three_decimals(duration),
                  "-ac",
                  "2",
                  "-ar",
                  "48000",
                  "-f",
                  "f32le",
                  "-"};
  options.raw_stdout = true;
  std::string spawn_error;
  auto child = platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) return "Lancement de ffmpeg impossible : " + spawn_error;
  return child;
}

// Reads one decoder's output on a thread of its own, up to `blocks_ahead` blocks ahead of the
// mix, so that each decoder runs at its own pace and neither waits while the other is read.
class TrackReader {
 public:
  // The descriptor is borrowed and must stay open until the destructor has joined the thread.
  explicit TrackReader(int fd) : fd_(fd), thread_([this] { read_to_end(); }) {}
  // The flag is set under the lock so that the thread cannot miss it between testing its condition
  // and going to sleep. A thread waiting for room is woken by the notification; one waiting for
  // the decoder sees the flag when its poll times out.
  ~TrackReader() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    space_.notify_one();
    thread_.join();
  }
  TrackReader(const TrackReader&) = delete;
  TrackReader& operator=(const TrackReader&) = delete;

  // The next block of samples (full but for the last), empty at the end of the stream; or the
  // system's text of a read error.
  Result<std::vector<float>> next() {
    std::unique_lock lock(mutex_);
    // Queued blocks are handed out before an error or the end is reported. Once the stream has
    // ended, every later call returns at once with an empty block, which the mixer relies on when
    // one track is shorter.
    ready_.wait(lock, [this] { return !blocks_.empty() || ended_; });
    if (!blocks_.empty()) {
      auto block = std::move(blocks_.front());
      blocks_.pop_front();
      space_.notify_one();
      return block;
    }
    if (error_) return *error_;
    return std::vector<float>();
  }

 private:
  void read_to_end() {
    while (true) {
      std::vector<float> block(read_block / sizeof(float));
      // Reading happens without the lock, so the mixer can take queued blocks meanwhile.
      auto samples = fill(block);
      std::unique_lock lock(mutex_);
      if (!samples) return;  // stopped while waiting for the decoder
      if (!samples->ok()) {
        error_ = samples->error();
      } else if (samples->value() > 0) {
        block.resize(samples->value());
        // Holds the reader back when the mix is slower; the decoder then blocks in turn once its
        // pipe is full.
        space_.wait(lock, [this] { return blocks_.size() < blocks_ahead || stopping_; });
        if (stopping_) return;
        blocks_.push_back(std::move(block));
        ready_.notify_one();
        continue;
      }
      // Reached at the end of the stream and after a read error alike, so that next() wakes up in
      // both cases.
      ended_ = true;
      ready_.notify_one();
      return;
    }
  }

  // Fills `block` until it is full or the stream ends: the samples read, or the system's text
  // of a read error; nothing when the reader is stopped meanwhile.
  std::optional<Result<std::size_t>> fill(std::vector<float>& block) {
    auto* bytes = reinterpret_cast<char*>(block.data());
    std::size_t filled = 0;
    while (filled < read_block) {
      pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
      // Only a timeout leads to the stop check. Data, a closed pipe or a poll error all go on to
      // read, which tells them apart.
      if (::poll(&readable, 1, stop_check_ms) == 0) {
        std::lock_guard lock(mutex_);
        if (stopping_) return std::nullopt;
        continue;
      }
      const ssize_t got = ::read(fd_, bytes + filled, read_block - filled);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) return Result<std::size_t>(system_error_text(errno));
      // The decoder has closed its output. That also happens when it fails midway, which is why
      // its exit code is checked after the mix.
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    // A read may stop in the middle of a float, so bytes are counted until the end and an
    // incomplete last sample is dropped: 10 bytes give 2 samples.
    return Result<std::size_t>(filled / sizeof(float));
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a block or the end is there
  std::condition_variable space_;  // the queue has room, or the reader stops
  std::deque<std::vector<float>> blocks_;
  std::optional<CommandError> error_;
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is set up
};

// Clamped to full scale and truncated toward zero; NaN is silence.
std::int16_t to_pcm16(double value) {
  // NaN fails both comparisons of the clamp below and would reach the integer conversion, where
  // the result is undefined.
  if (!(value == value)) return 0;
  // Scaling by 32,767 on both sides keeps the range symmetric: 1.3 gives 32767, -1.0 gives -32767
  // and 0.5 gives 16383.
  return static_cast<std::int16_t>((value > 1.0 ? 1.0 : value < -1.0 ? -1.0 : value) * 32767.0);
}

// Reads both decoders block by block and writes the mix after the provisional header.
class Render {
 public:
  Render(int voice, int instrumental, int file, std::vector<EnvelopePoint> envelope,
         double total_sec, const EventSink& emit)
      : voice_(voice),
        instrumental_(instrumental),
        file_(file),
        envelope_(std::move(envelope)),
        total_sec_(total_sec),
        emit_(emit) {}

  // The frames written, or the system's text of a failure.
  Result<std::uint64_t> run() {
    // Reserves the first 44 bytes so that samples can be appended straight away; the real sizes
    // are filled in by render_custom_vo_blocking.
    const auto header = wav_header(0);
    if (!platform::write_all(file_, header.data(), header.size())) {
      return system_error_text(errno);
    }
    // The readers are local to this function, so their threads are joined on every return, before
    // the caller closes the pipes or kills the decoders.
    TrackReader voice_reader(voice_);
    TrackReader instrumental_reader(instrumental_);
    while (true) {
      // Both readers deliver blocks of equal size except for the last, so blocks taken in the same
      // round start at the same frame. Changing the block size for one track alone would shift it
      // against the other.
      auto voice = voice_reader.next();
      if (!voice.ok()) return voice.error();
      auto instrumental = instrumental_reader.next();
      if (!instrumental.ok()) return instrumental.error();
      const auto& v = voice.value();
      const auto& i = instrumental.value();
      if (v.empty() && i.empty()) break;
      if (!mix_block(v.data(), v.size(), i.data(), i.size())) return system_error_text(errno);
    }
    if (!flush()) return system_error_text(errno);
    return frames_;
  }

 private:
  bool mix_block(const float* voice, std::size_t v, const float* instrumental, std::size_t i) {
    // The longer block sets the length, so the mix lasts as long as the longer track.
    const std::size_t frames = std::max(v, i) / 2;
    for (std::size_t j = 0; j < frames; ++j) {
      // The frame number counts from the start of the output, not of the block. It rises by one
      // per call, and position_ is kept from one block to the next.
      const double gain =
          static_cast<float>(audio::envelope_gain_at(&envelope_, position_, frames_ + j));
      const std::size_t s = 2 * j;
      if (s + 1 < v && s + 1 < i) {
        // The gain applies to the voice alone. The sum may exceed full scale, as 0.9 + 0.6 does,
        // and is clamped in to_pcm16.
        out_[filled_++] = to_pcm16(voice[s] * gain + instrumental[s]);
        out_[filled_++] = to_pcm16(voice[s + 1] * gain + instrumental[s + 1]);
      } else {
        // The end of the shorter track: silence in its place.
        for (std::size_t at = s; at < s + 2; ++at) {
          out_[filled_++] =
              to_pcm16((at < v ? voice[at] : 0.0f) * gain + (at < i ? instrumental[at] : 0.0f));
        }
      }
      // Samples are added in pairs and the buffer holds an even number of them (32,768), so it is
      // always filled exactly and this equality cannot be stepped over.
      if (filled_ == out_.size() && !flush()) return false;
    }
    frames_ += frames;
    // Tested once per block, so with full blocks the event comes at every sixth one, after 24,576
    // frames. The last stretch sends none if it is shorter than the threshold.
    if (frames_ - announced_ >= progress_every) {
      shell::Json payload = shell::Json::object();
      payload["processedSec"] = static_cast<double>(frames_) / rate;
      payload["totalSec"] = total_sec_;
      emit_(custom_vo_progress, payload);
      announced_ = frames_;
    }
    return true;
  }

  // Writes the buffered samples (little-endian, as this build is) after what is on disk.
  bool flush() {
    const bool written = platform::write_all(file_, reinterpret_cast<const char*>(out_.data()),
                                             filled_ * sizeof(std::int16_t));
    filled_ = 0;
    return written;
  }

  int voice_;
  int instrumental_;
  int file_;
  std::vector<EnvelopePoint> envelope_;
  audio::EnvelopePosition position_;
  double total_sec_;
  const EventSink& emit_;
  std::vector<std::int16_t> out_ = std::vector<std::int16_t>(write_buffer / sizeof(std::int16_t));
  std::size_t filled_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t announced_ = 0;
};

// Kills and reaps both decoders unless the render let them finish.
struct Decoders {
  std::unique_ptr<platform::ChildProcess> voice;
  std::unique_ptr<platform::ChildProcess> instrumental;
  bool finished = false;
  ~Decoders() {
    if (finished) return;
    // Either pointer may be null, when a launch failed before both decoders existed.
    for (auto* child : {voice.get(), instrumental.get()}) {
      if (!child) continue;
      child->kill_tree();
      child->wait();
    }
  }
};

}  // namespace

Result<fs::path> custom_vo_folder() {
  auto root = platform::private_temp_dir();
  if (!root.ok()) return root.error();
  return root.value() / "velmiran-custom-vo";
}

void sweep_stale_custom_vo(const fs::path& folder, fs::file_time_type now) {
  std::error_code error;
  std::vector<fs::path> stale;
  // A folder that cannot be opened yields no entries, so the sweep then does nothing.
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const auto& entry = *entries;
    std::error_code ignored;
    if (entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
    if (entry.path().extension() != ".wav") continue;
    const auto modified = entry.last_write_time(ignored);
    // A file whose time cannot be read is kept. Names are collected first and deleted afterwards,
    // so the folder does not change while it is being walked.
    if (!ignored && now - modified > stale_after) stale.push_back(entry.path());
  }
  for (const auto& file : stale) fs::remove(file, error);
}

Result<Nothing> render_custom_vo_blocking(const fs::path& ffmpeg, const CustomVoRenderArgs& args,
                                          const fs::path& output, const EventSink& emit) {
  auto envelope = envelope_frames(args);
  if (!envelope.ok()) return envelope.error();
  if (!std::isfinite(args.duration_sec)) return "Durée invalide.";
  // Rejects an overlong request before any process is started; a fraction of a frame counts as a
  // whole one.
  if (saturated_frames(std::ceil(std::max(args.duration_sec, 0.0) * rate)) > largest_frames) {
    return too_long;
  }
  for (const auto* path : {&args.voice_path, &args.instrumental_path}) {
    if (auto local = check_local_media(*path); !local.ok()) return local.error();
  }
  // Declared before the launches, so that if the second one fails the first decoder is still
  // killed and reaped.
  Decoders decoders;
  auto voice = decode_track_f32(ffmpeg, args.voice_path, args.duration_sec);
  if (!voice.ok()) return voice.error();
  decoders.voice = std::move(voice.value());
  auto instrumental = decode_track_f32(ffmpeg, args.instrumental_path, args.duration_sec);
  if (!instrumental.ok()) return instrumental.error();
  decoders.instrumental = std::move(instrumental.value());
  // These own the read ends that Render uses as plain descriptors, so they must outlive its run.
  const auto voice_pipe = decoders.voice->take_stdout();
  const auto instrumental_pipe = decoders.instrumental->take_stdout();
  if (!voice_pipe || !instrumental_pipe) return "Flux ffmpeg indisponible.";
  // Larger pipes let each decoder run further ahead of its reader.
  for (const auto& pipe : {voice_pipe.get(), instrumental_pipe.get()}) {
    ::fcntl(pipe, F_SETPIPE_SZ, pipe_bytes);
  }

  UniqueFd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return system_error_text(errno);
  Render render(voice_pipe.get(), instrumental_pipe.get(), file.get(), std::move(envelope.value()),
                args.duration_sec, emit);
  auto frames = render.run();
  if (!frames.ok()) return frames.error();
  const std::uint64_t data_bytes = frames.value() * 4;
  // The earlier check used the requested duration; this one uses the frames really written,
  // because the sizes in the header must match them.
  if (data_bytes + 36 > std::numeric_limits<std::uint32_t>::max()) return too_long;
  const auto header = wav_header(static_cast<std::uint32_t>(data_bytes));
  // Writes at offset 0 without moving or touching the samples behind it. For 48,000 frames the
  // data size is 192,000 and the RIFF size 192,036.
  if (::pwrite(file.get(), header.data(), header.size(), 0) != 44) {
    return system_error_text(errno);
  }
  // Both outputs were read to their end, so the decoders are left to exit by themselves. Setting
  // this first keeps the destructor from killing and waiting a second time.
  decoders.finished = true;
  const auto voice_exit = decoders.voice->wait();
  const auto instrumental_exit = decoders.instrumental->wait();
  // Both are waited for before either code is judged, so neither is left unreaped. A decoder that
  // failed midway leaves a file that looks complete but is cut short, hence the error.
  if (voice_exit.code != 0 || instrumental_exit.code != 0) {
    return "Lecture d'une piste audio impossible.";
  }
  return Nothing{};
}

Result<std::string> render_custom_vo(FfmpegState& ffmpeg_state, const CustomVoRenderArgs& args,
                                     const EventSink& emit) {
  auto ffmpeg = ffmpeg_path(ffmpeg_state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  auto folder = custom_vo_folder();
  if (!folder.ok()) return folder.error();
  std::error_code error;
  fs::create_directories(folder.value(), error);
  if (error) return CommandError(system_error_text(error.value()));
  const auto output = folder.value() / (new_uuid_v7() + ".wav");
  // Old renders go before the new file exists. The result is ignored, since a failed sweep should
  // not stop a render.
  sweep_stale_custom_vo(folder.value(), fs::file_time_type::clock::now());
  auto rendered = render_custom_vo_blocking(ffmpeg.value(), args, output, emit);
  if (!rendered.ok()) {
    // The file may be missing, if the render failed before opening it, or partly written; removing
    // a missing file is harmless.
    fs::remove(output, error);
    return rendered.error();
  }
  return log::decode_utf8_lossy(output.string());
}

Result<Nothing> discard_custom_vo_file(const std::string& path) {
  auto folder = custom_vo_folder();
  const fs::path file(path);
  // Compares the path as written, without resolving anything: the parent must be exactly the
  // render folder. Both a file in a subfolder and a path with ".." after the folder are refused.
  if (!folder.ok() || !file.has_parent_path() || file.parent_path() != folder.value() ||
      file.extension() != ".wav") {
    return "Chemin refusé.";
  }
  // unlink does not follow a symbolic link, so a link in the folder is removed and its target
  // stays.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return system_error_text(errno);
  return Nothing{};
}

}  // namespace velmiran

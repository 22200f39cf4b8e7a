/*
 * Decodes media audio to stereo float frames by running ffmpeg as a child process.
 * PcmDecoder::start() gives the child two threads: one turns stdout into blocks and passes them
 * through a one-slot channel, the other keeps the end of stderr for an error message. poll() takes
 * the blocks, stamps them with consecutive positions and, after the end marker, judges the decode
 * by the child's exit code. read_decoded() reads an already decoded file instead, and poll()
 * switches to a child where that file was cut short. Positions count output frames, after the
 * speed change.
 */
#include "audio_engine/decode.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "audio_engine/plan.hpp"
#include "audio_engine/thread_name.hpp"
#include "log/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/system_error_text.hpp"

namespace velmiran::audio {

using namespace std::chrono_literals;

// Holds a single message, so a slow consumer holds the reader back and, through the full pipe,
// ffmpeg as well. Memory use stays at about one waiting block.
class PcmChannel {
 public:
  SendOutcome try_send(PcmMessage& message) {
    std::lock_guard lock(mutex_);
    // `message` is moved from on delivery alone. On `full` it is intact, which is what lets
    // send_pcm_message() retry with the same object.
    if (!receiver_alive_) return SendOutcome::gone;
    if (slot_) return SendOutcome::full;
    slot_.emplace(std::move(message));
    changed_.notify_all();
    return SendOutcome::delivered;
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
    changed_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    // No notification is needed, because the sender does not wait on the condition; it learns of
    // the closing at its next try_send().
    receiver_alive_ = false;
    slot_.reset();
  }
  Received receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return slot_.has_value() || !sender_alive_; });
    Received received;
    // The slot is looked at before the closed state, so a last message sent just before the sender
    // closed is still delivered. A timeout returns neither a message nor `closed`.
    if (slot_) {
      received.message = std::move(slot_);
      slot_.reset();
    } else {
      received.closed = !sender_alive_;
    }
    return received;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<PcmMessage> slot_;  // guarded by mutex_
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
};

namespace {

constexpr std::size_t stderr_tail_bytes = 8'192;

AudioError invalid_request() {
  return decode_failed_error("Configuration de décodage invalide.");
}

// std::to_string would stop at six decimals; seek times are written with twelve so that they do
// not drift by a sample.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Read that retries interruptions; -1 with errno on failure.
ssize_t read_some(int fd, char* into, std::size_t size) {
  ssize_t got;
  do got = ::read(fd, into, size);
  while (got < 0 && errno == EINTR);
  return got;
}

// Builds the filters in a fixed order: shift timestamps, resample, change speed, trim. With
// -copyts the input keeps its own clock, so subtracting `pre` plus the media start time makes the
// seek point time zero.
std::string filter_chain(const DecodeRequest& request, double pre) {
  std::string chain = "asetpts=PTS-(" + fixed(pre + request.media_start_time, 12) + ")/TB";
  const std::string rate = std::to_string(request.sample_rate);
  // The centre and surround channels enter the stereo mix at about -3 dB and the low-frequency
  // channel is left out. first_pts=0 pads a late start with silence, so a sample index matches a
  // time and the trim below can count samples.
  chain += ",aresample=" + rate +
           ":out_chlayout=stereo:center_mix_level=0.7071067811865476"
           ":surround_mix_level=0.7071067811865476:lfe_mix_level=0:rematrix_maxval=0"
           ":first_pts=0";
  if (std::fabs(request.speed - 1.0) > 2.220446049250313e-16) {
    if (request.preserve_pitch) {
      // Splits the tempo into steps whose product is the speed and whose last factor lies between
      // 0.5 and 2. A speed of 0.2 gives 0.5, 0.5 and 0.8; a speed of 4 gives 2 and 2.
      double p = request.speed;
      for (; p < 0.5; p *= 2.0) chain += ",atempo=0.5";
      for (; p > 2.0; p /= 2.0) chain += ",atempo=2";
      chain += ",atempo=" + fixed(p, 12);
    } else {
      // Relabelling the rate changes speed and pitch together: 48000 at speed 1.5 is declared as
      // 72000, then resampled to 48000. The rate is printed without decimals, so validation
      // requires a whole product.
      chain += ",asetrate=" + fixed(request.sample_rate * request.speed, 0) + ",aresample=" + rate;
    }
  }
  // Removes the lead-in between the seek point and the real start, counted after the speed change.
  // Start 10 s, seek 9.5 s, 48000 Hz and speed 2 drop 12000 samples.
  const double trimmed =
      std::round((request.start_seconds - pre) * request.sample_rate / request.speed);
  chain += ",atrim=start_sample=" + std::to_string(saturate_u64(trimmed));
  chain += ",asetpts=N/SR/TB";
  return chain;
}

}  // namespace

Status validate_decode_request(const DecodeRequest& r) {
  // Speed times rate must be whole to within 1e-6, whether or not pitch is preserved: 48000 at 1.1
  // gives 52800 and passes, 44100 at 1.00001 gives 44100.441 and fails. The last condition bounds
  // the first output position by max_engine_value.
  const double tempo_rate = r.speed * r.sample_rate;
  const bool valid =
      in_generation_range(r.generation) && std::isfinite(r.start_seconds) &&
      r.start_seconds >= 0.0 && in_sample_rate_range(r.sample_rate) && std::isfinite(r.speed) &&
      r.speed >= 0.05 && r.speed <= 4.0 && in_sample_rate_range(r.media_sample_rate) &&
      std::fabs(tempo_rate - std::round(tempo_rate)) <= 1e-6 && std::isfinite(r.media_start_time) &&
      r.start_seconds * r.sample_rate / r.speed <= static_cast<double>(max_engine_value);
  if (!valid) return invalid_request();
  return success();
}

Result<std::vector<std::string>> ffmpeg_pcm_args(const DecodeRequest& request,
                                                 const MediaInput& input) {
  if (auto valid = validate_decode_request(request); !valid) return valid.error();
  const bool relay = std::holds_alternative<RelayResource>(input);
  if (!relay) {
    const auto& path = std::get<LocalPath>(input);
    std::error_code error;
    if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error)) {
      return decode_failed_error("Le média local est introuvable.");
    }
  }
  // Seeks half a second early so the decoder and resampler have settled before the first kept
  // sample; atrim removes the excess. A start of 0.3 s clamps to 0, adds no -ss and trims 0.3 s.
  const double pre = std::max(request.start_seconds - 0.5, 0.0);
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-copyts"};
  if (pre > 0.0) args.insert(args.end(), {"-ss", fixed(pre, 12)});
  if (relay) args.insert(args.end(), {"-rw_timeout", "30000000"});
  // The whitelist limits the protocols ffmpeg may open to those needed by this kind of input.
  // Output is raw 32-bit float PCM on stdout, which decode_pcm_frames() copies straight into
  // frames.
  args.insert(
      args.end(),
      {"-protocol_whitelist", relay ? "http,tcp,crypto" : "file,pipe,crypto", "-threads", "1", "-i",
       media_input_url(input), "-map", "0:a:" + std::to_string(request.audio_index), "-vn", "-sn",
       "-dn", "-af", filter_chain(request, pre), "-f", "f32le", "-acodec", "pcm_f32le", "pipe:1"});
  return args;
}

// Accepts whole frames of finite samples or nothing: one NaN or infinity rejects the entire block.
// Empty input gives an empty vector.
Result<std::vector<Frame>> decode_pcm_frames(std::string_view bytes) {
  if (bytes.size() % sizeof(Frame) != 0) {
    return decode_failed_error("Le décodeur a produit une trame audio incomplète.");
  }
  std::vector<Frame> frames(bytes.size() / sizeof(Frame));
  std::memcpy(frames.data(), bytes.data(), bytes.size());  // little-endian host
  for (const auto& frame : frames) {
    if (!std::isfinite(frame.left) || !std::isfinite(frame.right)) {
      return decode_failed_error("Le décodeur a produit un échantillon invalide.");
    }
  }
  return frames;
}

std::shared_ptr<PcmChannel> make_pcm_channel() {
  return std::make_shared<PcmChannel>();
}

Received receive_pcm_message(PcmChannel& channel, std::chrono::milliseconds timeout) {
  return channel.receive(timeout);
}

void close_pcm_receiver(PcmChannel& channel) {
  channel.close_receiver();
}

// Returns false when the message was not delivered, because of a stop or a closed receiver, and
// the reader then ends. While the slot is full it looks again every 5 ms, so a stop is noticed
// within about that time.
bool send_pcm_message(const std::atomic<bool>& stop, PcmChannel& channel, PcmMessage message) {
  while (!stop.load()) {
    switch (channel.try_send(message)) {
      case SendOutcome::delivered:
        return true;
      case SendOutcome::gone:
        return false;
      case SendOutcome::full:
        std::this_thread::sleep_for(5ms);
    }
  }
  return false;
}

void pcm_reader(std::shared_ptr<PcmChannel> channel, std::shared_ptr<std::atomic<bool>> stop,
                platform::UniqueFd output, std::uint32_t block_frames) {
  // Closes the sending side on each way out of the function. Without it poll() could not tell a
  // reader that ended from one that is merely slow.
  struct SenderGuard {
    PcmChannel& channel;
    ~SenderGuard() { channel.close_sender(); }
  } guard{*channel};
  const std::size_t full_block = std::max<std::uint32_t>(block_frames, 1);
  std::vector<char> buffer(full_block * sizeof(Frame), 0);
  for (unsigned block = 0;; ++block) {
    // The first three blocks are an eighth, a quarter and a half of the full size, so playback can
    // begin before a full block is decoded. At 48000 frames the sizes are 6000, 12000, 24000, then
    // 48000.
    const unsigned shift = block < 3 ? 3 - block : 0;
    const std::size_t size = std::max<std::size_t>(full_block >> shift, 1) * sizeof(Frame);
    std::size_t filled = 0;
    bool ended = false;
    // A pipe read may return any part of what was asked for, so reads repeat until the block is
    // full or the stream ends.
    while (filled < size) {
      if (stop->load()) return;
      const ssize_t got = read_some(output.get(), buffer.data() + filled, size - filled);
      if (got < 0) {
        send_pcm_message(
            *stop, *channel,
            decode_failed_error("Lecture PCM interrompue : " + platform::system_error_text(errno)));
        return;
      }
      if (got == 0) {
        ended = true;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    if (ended && filled == 0) {
      send_pcm_message(*stop, *channel, PcmEnd{});
      return;
    }
    // At the end of the stream the block may be shorter, but it must still hold whole frames; a
    // torn last frame is reported as an error.
    auto frames = decode_pcm_frames(std::string_view(buffer.data(), filled));
    if (!frames) {
      send_pcm_message(*stop, *channel, frames.error());
      return;
    }
    if (!send_pcm_message(*stop, *channel, std::move(*frames))) return;
    // The short last block has gone out on its own, so the end marker follows as a separate
    // message.
    if (ended) {
      send_pcm_message(*stop, *channel, PcmEnd{});
      return;
    }
  }
}

// Reads until the pipe closes even though just the tail is kept; otherwise a talkative child would
// block on a full stderr pipe. Of 10000 bytes, the last 8192 remain.
std::string pcm_stderr_reader(platform::UniqueFd errors) {
  std::deque<char> tail;
  char chunk[1'024];
  while (true) {
    const ssize_t got = read_some(errors.get(), chunk, sizeof chunk);
    if (got <= 0) break;
    tail.insert(tail.end(), chunk, chunk + got);
    while (tail.size() > stderr_tail_bytes) tail.pop_front();
  }
  return std::string(tail.begin(), tail.end());
}

// Lives on the heap behind a unique_ptr, so its address, which error_reader writes through,
// survives a move of the PcmDecoder. Its threads must be joined before it is destroyed.
struct PcmDecoder::State {
  std::unique_ptr<platform::ChildProcess> child;
  std::shared_ptr<PcmChannel> channel = make_pcm_channel();
  DecodeRequest request;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread reader;
  std::thread error_reader;
  std::string error_tail;  // written by error_reader, read after joining it
  std::uint64_t position = 0;
  bool end_seen = false;
  bool finished = false;
  // A whole-track decode read in place of the child, and where to decode past a part of it.
  std::shared_ptr<const DecodedFile> file;
  std::filesystem::path ffmpeg;
  std::optional<MediaInput> input;

  void join_threads() {
    if (reader.joinable()) reader.join();
    if (error_reader.joinable()) error_reader.join();
  }
  // Order matters. The stop flag and the closed receiver release a reader stuck on a full slot;
  // killing the child ends its pipes and releases readers blocked in read(). Joining before that
  // could hang. Once `finished` is set, further calls do nothing.
  void halt() {
    if (finished) return;
    stop->store(true);
    channel->close_receiver();
    if (child) {
      child->kill_tree();
      child->wait();
    }
    join_threads();
    file.reset();
    finished = true;
  }
  // Ends the decoder along with the error, so the failure is returned once and later polls answer
  // PcmFinished.
  PcmPoll fail(AudioError error) {
    halt();
    return error;
  }
  // Frames of the decoded file from `position` on that can be read now; checks the state
  // before the count, so a decode that ended has its last frames counted.
  std::uint64_t readable(DecodedFile::State& state) const {
    state = file->state.load(std::memory_order_acquire);
    const auto frames = file->frames.load(std::memory_order_acquire);
    return frames > position ? frames - position : 0;
  }
  // One second of frames (or what is left) from the decoded file; Finished at its end.
  PcmPoll read_file(std::chrono::milliseconds timeout) {
    DecodedFile::State state{};
    const auto available = readable(state);
    if (available == 0) {
      // The file is still being written by someone else and gives no wake-up, so the wait is at
      // most 5 ms however long the timeout is.
      if (state == DecodedFile::State::writing) {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, 5ms));
        return PcmPending{};
      }
      if (state == DecodedFile::State::cut) return PcmPending{};  // the next poll decodes on
      finished = true;
      file.reset();
      return PcmFinished{};
    }
    const auto frames = std::min<std::uint64_t>(available, request.sample_rate);
    std::string bytes(frames * sizeof(Frame), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      // pread takes its own offset and leaves the descriptor's position alone, so several decoders
      // can read the shared file at once.
      const auto offset = static_cast<off_t>(position * sizeof(Frame) + filled);
      const ssize_t got =
          ::pread(file->fd.get(), bytes.data() + filled, bytes.size() - filled, offset);
      if (got < 0 && errno == EINTR) continue;
      // The published frame count promised these bytes, so reaching the end of the file here is an
      // error, not a normal finish.
      if (got <= 0) {
        const auto reason = got < 0 ? platform::system_error_text(errno) : "fin de fichier";
        return fail(decode_failed_error("Lecture PCM interrompue : " + reason));
      }
      filled += static_cast<std::size_t>(got);
    }
    auto decoded = decode_pcm_frames(bytes);
    if (!decoded) return fail(decoded.error());
    PcmBlock block{std::move(*decoded), request.generation, position, request.source_id};
    position += block.length();
    return block;
  }
  // True once the part read holds nothing more and its decode stopped short of the end.
  bool file_cut_short() const {
    DecodedFile::State state{};
    return file && readable(state) == 0 && state == DecodedFile::State::cut;
  }
  PcmPoll after_end(std::chrono::milliseconds timeout) {
    // The end marker proves just that stdout closed; ffmpeg can still exit with an error. The exit
    // status is polled in waits of at most 25 ms so that the caller keeps control.
    const auto exit = child->try_wait();
    if (!exit) {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, 25ms));
      return PcmPending{};
    }
    finished = true;
    // Joining comes before error_tail is read, because the stderr thread writes it without a lock.
    join_threads();
    if (exit->code == 0) return PcmFinished{};
    auto text = log::decode_utf8_lossy(error_tail);
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    return decode_failed_error("Décodage audio refusé : " + text);
  }
};

PcmDecoder::PcmDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
PcmDecoder::PcmDecoder(PcmDecoder&&) noexcept = default;
// The current decode is halted before its state is replaced: destroying a State with a joinable
// thread would terminate the program.
PcmDecoder& PcmDecoder::operator=(PcmDecoder&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
PcmDecoder::~PcmDecoder() {
  stop();
}

Result<PcmDecoder> PcmDecoder::start(const std::filesystem::path& ffmpeg, const MediaInput& input,
                                     const DecodeRequest& request) {
  auto args = ffmpeg_pcm_args(request, input);
  if (!args) return args.error();
  platform::ChildOptions options;
  options.argv.push_back(ffmpeg.string());
  options.argv.insert(options.argv.end(), args->begin(), args->end());
  options.raw_pipes = true;
  std::string spawn_error;
  auto child = platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) return decode_failed_error("Impossible de démarrer le décodeur : " + spawn_error);

  auto state = std::make_unique<State>();
  state->request = request;
  // The first output frame after the speed change: start 10 s at 48000 Hz and speed 2 is frame
  // 240000.
  state->position = round_to_frames(request.sample_rate * request.start_seconds / request.speed);
  auto output = child->take_stdout();
  auto errors = child->take_stderr();
  state->child = std::move(child);
  // If a thread cannot be created, halt() kills the child and joins whichever reader already runs,
  // so nothing outlives the failed start.
  try {
    state->reader = std::thread([channel = state->channel, stop = state->stop,
                                 output = std::move(output), rate = request.sample_rate]() mutable {
      name_current_thread("audio-pcm-read");
      pcm_reader(std::move(channel), std::move(stop), std::move(output), rate);
    });
  } catch (const std::system_error& error) {
    state->halt();
    return decode_failed_error(error.code().message());
  }
  try {
    state->error_reader = std::thread([raw = state.get(), errors = std::move(errors)]() mutable {
      name_current_thread("audio-pcm-stderr");
      raw->error_tail = pcm_stderr_reader(std::move(errors));
    });
  } catch (const std::system_error& error) {
    state->halt();
    return decode_failed_error(error.code().message());
  }
  return PcmDecoder(std::move(state));
}

Result<PcmDecoder> PcmDecoder::read_decoded(std::shared_ptr<const DecodedFile> file,
                                            const DecodeRequest& request,
                                            const std::filesystem::path& ffmpeg,
                                            const MediaInput& input) {
  // Starts no child or thread. The ffmpeg path and the input are stored for the case where the
  // file turns out to be cut short.
  if (auto valid = validate_decode_request(request); !valid) return valid.error();
  if (!file || !file->fd) return decode_failed_error("Lecture PCM interrompue : fichier absent");
  auto state = std::make_unique<State>();
  state->request = request;
  state->position = round_to_frames(request.sample_rate * request.start_seconds / request.speed);
  state->file = std::move(file);
  state->ffmpeg = ffmpeg;
  state->input = input;
  return PcmDecoder(std::move(state));
}

void PcmDecoder::stop() {
  if (state_) state_->halt();
}

PcmPoll PcmDecoder::poll(const std::atomic<bool>& cancel, std::chrono::milliseconds timeout) {
  auto& s = *state_;
  if (s.finished) return PcmFinished{};
  // Cancelling halts the whole decoder, not just this call; it cannot be polled back to life.
  if (cancel.load()) {
    return s.fail({AudioErrorCode::stale_generation, "Préparation audio annulée."});
  }
  if (s.file_cut_short()) {
    DecodeRequest rest = s.request;
    // Turns the output position back into media time, so the child continues where the file
    // stopped. Frame 96000 at 48000 Hz and speed 1.5 is 3 s, which start() converts back to frame
    // 96000.
    rest.start_seconds = static_cast<double>(s.position) * rest.speed / rest.sample_rate;
    auto child = start(s.ffmpeg, *s.input, rest);
    if (!child) return s.fail(child.error());
    *this = std::move(*child);
    // The assignment above destroyed the state `s` refers to, so polling starts over on the new
    // one.
    return poll(cancel, timeout);
  }
  if (s.file) return s.read_file(timeout);
  if (!s.end_seen) {
    auto received = s.channel->receive(timeout);
    if (!received.message) {
      // An empty slot with the sender still alive is an ordinary timeout. Closed with neither an
      // end marker nor an error means that the reader stopped midway.
      if (!received.closed) return PcmPending{};
      return s.fail(decode_failed_error("Le lecteur PCM a été interrompu."));
    }
    if (auto* error = std::get_if<AudioError>(&*received.message)) return s.fail(*error);
    if (auto* frames = std::get_if<std::vector<Frame>>(&*received.message)) {
      PcmBlock block{std::move(*frames), s.request.generation, s.position, s.request.source_id};
      s.position += block.length();
      return block;
    }
    // Remembered across calls: the reader sends nothing more, and later polls go straight to
    // waiting for the child's exit.
    s.end_seen = true;
  }
  return s.after_end(timeout);
}

std::uint64_t PcmDecoder::position() const {
  return state_->position;
}
bool PcmDecoder::finished() const {
  return state_->finished;
}
const DecodeRequest& PcmDecoder::request() const {
  return state_->request;
}

}  // namespace velmiran::audio

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio_engine/error.hpp"
#include "audio_engine/frames.hpp"
#include "audio_engine/media.hpp"
#include "audio_engine/pcm_cache.hpp"
#include "platform/unique_fd.hpp"

// One FFmpeg child that writes a source as raw stereo f32le PCM at the plan's rate, already
// positioned, tempo-changed and trimmed, and the two threads that read its outputs
// ("audio-pcm-read" cuts standard output into blocks, "audio-pcm-stderr" keeps the tail of
// standard error). Owned by one source stream on the session thread.
namespace velmiran::audio {

struct DecodeRequest {
  std::uint64_t generation = 1;
  double start_seconds = 0.0;  // media second of the first wanted frame
  double speed = 1.0;
  double media_start_time = 0.0;
  std::uint32_t source_id = 0;
  std::uint32_t audio_index = 0;
  std::uint32_t sample_rate = 48'000;  // output rate of the plan
  std::uint32_t media_sample_rate = 48'000;
  bool preserve_pitch = true;
};

Status validate_decode_request(const DecodeRequest& request);
// The FFmpeg arguments after the program path.
Result<std::vector<std::string>> ffmpeg_pcm_args(const DecodeRequest& request,
                                                 const MediaInput& input);
// Raw little-endian f32 pairs into frames.
Result<std::vector<Frame>> decode_pcm_frames(std::string_view bytes);

struct PcmEnd {};
using PcmMessage = std::variant<std::vector<Frame>, PcmEnd, AudioError>;

// A bounded channel of capacity one between the reader thread and the decoder's owner.
class PcmChannel;

enum class SendOutcome { delivered, full, gone };

// Body of "audio-pcm-read": blocks of block_frames/8, /4, /2, then block_frames (at least one
// frame each), then the end marker or an error. Ends silently once `stop` is raised.
void pcm_reader(std::shared_ptr<PcmChannel> channel, std::shared_ptr<std::atomic<bool>> stop,
                platform::UniqueFd output, std::uint32_t block_frames);
// Body of "audio-pcm-stderr": the last 8,192 bytes the child wrote.
std::string pcm_stderr_reader(platform::UniqueFd errors);
// Delivers one message, waiting 5 ms at a time for room while `stop` is clear.
bool send_pcm_message(const std::atomic<bool>& stop, PcmChannel& channel, PcmMessage message);

std::shared_ptr<PcmChannel> make_pcm_channel();
// Receives with a time limit; nullopt on time-out. A channel whose sender is gone and empty
// gives `closed`.
struct Received {
  std::optional<PcmMessage> message;
  bool closed = false;
};
Received receive_pcm_message(PcmChannel& channel, std::chrono::milliseconds timeout);
void close_pcm_receiver(PcmChannel& channel);

// A track's whole decode (raw stereo f32le from its first frame) as far as it is written: the
// complete file, or the temporary one a running decode writes. Shared by the writer and its
// readers: `frames` only grows, and every frame it counts is already in the file; `state` leaves
// `writing` once, after the last change of `frames`. `fd` stays readable when the temporary
// file is renamed or removed.
struct DecodedFile {
  enum class State { writing, whole, cut };
  std::filesystem::path path;  // where it was when found
  platform::UniqueFd fd;       // open for reading
  std::atomic<std::uint64_t> frames{0};
  std::atomic<State> state{State::writing};
};

struct PcmPending {};
struct PcmFinished {};
using PcmPoll = std::variant<PcmBlock, PcmPending, PcmFinished, AudioError>;

class PcmDecoder {
 public:
  static Result<PcmDecoder> start(const std::filesystem::path& ffmpeg, const MediaInput& input,
                                  const DecodeRequest& request);
  // Reads a whole-track decode from the request's start on, without a child: at most one second
  // a poll. At the end of a part still written it is pending; past the end of a part whose
  // decode stopped short it goes on with an FFmpeg child from there.
  static Result<PcmDecoder> read_decoded(std::shared_ptr<const DecodedFile> file,
                                         const DecodeRequest& request,
                                         const std::filesystem::path& ffmpeg,
                                         const MediaInput& input);
  PcmDecoder(PcmDecoder&&) noexcept;
  PcmDecoder& operator=(PcmDecoder&&) noexcept;
  ~PcmDecoder();

  // Never waits longer than `timeout` for a block (plus at most 25 ms once the output ended).
  PcmPoll poll(const std::atomic<bool>& cancel, std::chrono::milliseconds timeout);
  // Idempotent: kills and reaps the child and joins both threads.
  void stop();

  std::uint64_t position() const;  // source frame the next block starts at
  bool finished() const;
  const DecodeRequest& request() const;

  struct State;

 private:
  explicit PcmDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmiran::audio

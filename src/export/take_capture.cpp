/*
 * Collects recorded samples in a raw file, chunk by chunk, and later copies chosen ranges of it
 * into a WAV. append_take_capture decodes a chunk and writes it at its own sample index,
 * write_take_wav reads the finished capture back, and discard_take_capture deletes it. Nothing is
 * held in memory between calls: each call finds the file again from the project and capture ids,
 * and the file's length is the only record of how far the capture has got. A capture has to start
 * with a chunk at index 0, and its WAVs have to be written before it is discarded.
 */
#include "export/take_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app_paths.hpp"
#include "platform/file_replace.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "shell/decode.hpp"
#include "shell/json.hpp"

namespace velmiran {

namespace fs = std::filesystem;

namespace {

// Captures are mono, so one sample is also one whole WAV frame, and a sample index times this is
// its byte offset in the capture.
constexpr std::uint64_t bytes_per_sample = 4;
// A WAV's sizes are 32-bit: at most this many samples (about 6 hours at 48 kHz).
constexpr std::uint64_t max_wav_samples = (0xFFFFFFFFull - 48) / bytes_per_sample;

// Reads errno when called, so it belongs directly after the system call that failed.
std::string errno_text(const char* what) {
  return std::string(what) + ": " + platform::system_error_text(errno);
}

// The capture id becomes part of a file name, so it is checked before it is joined to the path.
// Whether the capture exists is left to the callers.
Result<fs::path> capture_file(const shell::App& app, const std::string& project_id,
                              const std::string& capture_id) {
  auto folder = project_recordings_dir(app, project_id);
  if (!folder.ok()) return folder.error();
  if (!is_safe_file_name(capture_id)) return "invalid capture id: " + capture_id;
  return folder.value() / ".captures" / (capture_id + ".f32");
}

// `samples` is a view into the request body, not a copy, so a Chunk must not outlive that body.
// `at` counts samples, not bytes.
struct Chunk {
  std::string project_id;
  std::string capture_id;
  std::uint64_t at = 0;
  std::span<const std::uint8_t> samples;
};

// Splits a body by its leading length: in 72 bytes with a header size of 60, bytes 4 to 63 are
// JSON and the last 8 bytes are two samples.
Result<Chunk> read_chunk(std::span<const std::uint8_t> body) {
  std::uint32_t header_size = 0;
  if (body.size() < sizeof header_size) return "take chunk: missing header";
  // Copied rather than cast, because the body need not be aligned for a 32-bit read.
  std::memcpy(&header_size, body.data(), sizeof header_size);
  body = body.subspan(sizeof header_size);
  // `body` has already lost its four length bytes here, so the size is compared with what is
  // really left and the subspan below stays in range.
  if (header_size > body.size()) return "take chunk: truncated header";
  const auto header =
      shell::parse_json({reinterpret_cast<const char*>(body.data()), std::size_t{header_size}});
  const auto samples = body.subspan(header_size);
  Chunk chunk;
  try {
    const shell::RecordReader fields(header, "TakeChunkHeader");
    chunk = {fields.required<std::string>("projectId"), fields.required<std::string>("captureId"),
             fields.required<std::uint64_t>("at"), samples};
  } catch (const shell::DecodeError&) {
    return "take chunk: header needs projectId, captureId and at";
  }
  // An empty sample part passes this test and gives a chunk of zero samples.
  if (samples.size() % bytes_per_sample != 0) return "take chunk: partial sample";
  return chunk;
}

// pwrite may take fewer bytes than offered, so the loop moves both the span and the offset on by
// what was written. On false, errno still holds the reason for the caller's message.
bool write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

// Lowest byte first, as RIFF wants: 48000 (0xBB80) becomes 80 BB 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

// The sizes are 32-bit, so callers keep `samples` within max_wav_samples. One second at 48 kHz
// gives a data size of 192000 and a RIFF size of 192048.
std::string take_wav_header(std::uint64_t samples, std::uint32_t sample_rate) {
  const auto data_size = static_cast<std::uint32_t>(samples * bytes_per_sample);
  std::string header;
  header.reserve(56);
  header += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk, 12 for
  // fact and 8 for the data chunk's header make 48.
  put_u32(header, 48 + data_size);
  header += "WAVEfmt ";
  put_u32(header, 16);
  put_u16(header, 3);  // IEEE float
  put_u16(header, 1);  // mono
  put_u32(header, sample_rate);
  put_u32(header, sample_rate * bytes_per_sample);
  put_u16(header, bytes_per_sample);
  put_u16(header, 32);
  header += "fact";
  put_u32(header, 4);
  put_u32(header, static_cast<std::uint32_t>(samples));
  header += "data";
  put_u32(header, data_size);
  return header;
}

Result<std::uint64_t> append_take_capture(const shell::App& app,
                                          std::span<const std::uint8_t> body) {
  auto chunk = read_chunk(body);
  if (!chunk.ok()) return chunk.error();
  auto file = capture_file(app, chunk.value().project_id, chunk.value().capture_id);
  if (!file.ok()) return file.error();
  std::error_code error;
  fs::create_directories(file.value().parent_path(), error);
  if (error) return "take capture folder: " + error.message();
  const auto at = chunk.value().at;
  // Only a capture's first chunk creates its file: a late chunk of a discarded capture is refused.
  const int flags = O_WRONLY | O_CLOEXEC | (at == 0 ? O_CREAT : 0);
  platform::UniqueFd fd(::open(file.value().c_str(), flags, 0644));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return errno_text("take capture");
  // Rounds down, so a sample only partly written by a failed attempt does not count as held.
  const auto held = static_cast<std::uint64_t>(status.st_size) / bytes_per_sample;
  // Chunks come in order; one past the end means one was lost on the way.
  if (at > held) {
    return "take capture: chunk at sample " + std::to_string(at) + " but the capture holds " +
           std::to_string(held);
  }
  // A chunk sent again after a failed attempt replaces what that attempt left.
  const auto offset = static_cast<off_t>(at * bytes_per_sample);
  // Cuts everything from `at` on, not just the part the new chunk covers. If 1500 samples are held
  // and the chunk at 1000 comes again with 500, the file shrinks to 1000 and grows back to 1500.
  // As `at` is no more than `held`, the byte offset cannot overflow.
  if (::ftruncate(fd.get(), offset) != 0) return errno_text("take capture");
  if (!write_all_at(fd.get(), chunk.value().samples, offset)) return errno_text("take capture");
  return at + chunk.value().samples.size() / bytes_per_sample;
}

Result<std::string> write_take_wav(const shell::App& app, const TakeWavRequest& request) {
  auto capture = capture_file(app, request.project_id, request.capture_id);
  if (!capture.ok()) return CommandError(capture.error());
  if (!is_safe_file_name(request.take_id))
    return CommandError("invalid take id: " + request.take_id);
  if (request.sample_rate == 0 || request.sample_rate > 768000)
    return CommandError("invalid sample rate: " + std::to_string(request.sample_rate));
  platform::UniqueFd fd(::open(capture.value().c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return CommandError(errno_text("take capture"));
  const auto held = static_cast<std::uint64_t>(status.st_size) / bytes_per_sample;
  std::uint64_t samples = 0;
  // Ranges are checked against the length read above. An empty range adds nothing, and overlapping
  // ranges are counted and copied once each: {0,100} and {50,100} give 150 samples.
  for (const auto& [from, to] : request.keep) {
    if (from > to || to > held) {
      return CommandError("take range " + std::to_string(from) + "–" + std::to_string(to) +
                          " outside the capture of " + std::to_string(held) + " samples");
    }
    samples += to - from;
  }
  if (samples > max_wav_samples) return CommandError("take too long for a WAV file");

  // Two levels up from the capture file: out of ".captures" into the recordings folder.
  const auto target = capture.value().parent_path().parent_path() / (request.take_id + ".wav");
  auto written = replace_file_streaming(target, [&](const ByteWriter& write) -> Result<Nothing> {
    if (!write(take_wav_header(samples, request.sample_rate))) return errno_text("write take");
    std::string buffer(1 << 20, '\0');
    for (const auto& [from, to] : request.keep) {
      for (auto at = from * bytes_per_sample; at < to * bytes_per_sample;) {
        const auto want = std::min<std::uint64_t>(buffer.size(), to * bytes_per_sample - at);
        const ssize_t got = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // A short read just moves `at` on by what came. Zero bytes means the file has shrunk since
        // fstat, and the header already promises the full count, so the write is given up.
        if (got <= 0)
          return got == 0 ? "read take capture: ended early" : errno_text("read take capture");
        if (!write(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
          return errno_text("write take");
        at += static_cast<std::uint64_t>(got);
      }
    }
    return Nothing{};
  });
  if (!written.ok()) return written.error();
  return target.string();
}

Result<Nothing> discard_take_capture(const shell::App& app, const std::string& project_id,
                                     const std::string& capture_id) {
  auto file = capture_file(app, project_id, capture_id);
  if (!file.ok()) return file.error();
  std::error_code error;
  // Removing a file that does not exist sets no error, so discarding twice succeeds.
  fs::remove(file.value(), error);
  if (error) return "discard take capture: " + error.message();
  return Nothing{};
}

}  // namespace velmiran

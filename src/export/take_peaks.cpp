/*
 * Reduces a WAV file to a list of peak levels and its duration. get_take_peaks checks the
 * arguments and calls read_take_peaks, which opens the file as a TakeFile, has the platform code
 * locate the sample data through that same reader, and passes the data's offset, size and format
 * to peaks_of_data. That function walks the frames in blocks and keeps the largest magnitude for
 * each slice of time. Failures travel back as Result errors, and encode turns a finished result
 * into JSON.
 */
#include "export/take_peaks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wav_layout.hpp"
#include "proxy/waveform.hpp"

namespace velmiran {

namespace fs = std::filesystem;

namespace {

// Enforced in get_take_peaks only; read_take_peaks takes the rate as given.
constexpr std::uint32_t max_peaks_per_sec = 8000;
// Bytes read at a time from the data chunk.
constexpr std::size_t block_bytes = 1 << 20;

using platform::WavFormat;

// A take file opened for reading at any offset; the French reason of a failed read.
class TakeFile {
 public:
  // The only way to get a TakeFile, so an existing one holds an open descriptor and the size
  // measured at opening.
  static Result<TakeFile> open(const fs::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) return CommandError("Fichier de prise introuvable : " + file.string());
      return unreadable(file, platform::system_error_text(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
      return unreadable(file, platform::system_error_text(errno));
    // A directory can be opened read-only too, and st_size tells the length of the content only
    // for a regular file.
    if (!S_ISREG(status.st_mode)) return unreadable(file, "ce n'est pas un fichier");
    return TakeFile(file, std::move(fd), static_cast<std::uint64_t>(status.st_size));
  }

  std::uint64_t size() const { return size_; }

  // Fills `into` from `offset`; the file is known to hold these bytes.
  Result<Nothing> read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    auto read = platform::read_exact_at(fd_.get(), offset, into);
    if (!read.ok()) return unreadable(file_, read.error().value.get<std::string>());
    return Nothing{};
  }

 private:
  TakeFile(fs::path file, platform::UniqueFd fd, std::uint64_t size)
      : file_(std::move(file)), fd_(std::move(fd)), size_(size) {}

  static CommandError unreadable(const fs::path& file, const std::string& cause) {
    return "Fichier de prise illisible : " + file.string() + " (" + cause + ")";
  }

  fs::path file_;
  platform::UniqueFd fd_;
  std::uint64_t size_;
};

// |sample| of the frame's first channel, in [0, 1] for integer PCM.
double magnitude(const std::uint8_t* at, const WavFormat& format) {
  if (format.is_float) {
    if (format.bits == 32) {
      float value;
      std::memcpy(&value, at, 4);
      return std::fabs(value);
    }
    double value;
    std::memcpy(&value, at, 8);
    return std::fabs(value);
  }
  switch (format.bits) {
    case 8:
      // 8-bit WAV samples are unsigned with silence at 128: 0 gives 1.0 and 255 gives about 0.99.
      return std::fabs((at[0] - 128) / 128.0);
    case 16:
      // The cast brings back the sign: bytes 00 80 make 0x8000, which is -32768 and gives 1.0.
      return std::fabs(static_cast<std::int16_t>(at[0] | (at[1] << 8)) / 32768.0);
    case 24: {
      // The top byte carries the sign: shifted into place as a signed 32-bit value, then back.
      const auto raw = static_cast<std::int32_t>((static_cast<std::uint32_t>(at[0]) << 8) |
                                                 (static_cast<std::uint32_t>(at[1]) << 16) |
                                                 (static_cast<std::uint32_t>(at[2]) << 24));
      return std::fabs((raw >> 8) / 8388608.0);
    }
    // Integer samples of 32 bits end up here.
    default: {
      std::int32_t value;
      std::memcpy(&value, at, 4);
      return std::fabs(value / 2147483648.0);
    }
  }
}

// The peaks of the data chunk's `size` bytes from `from`, read block by block.
Result<TakePeaks> peaks_of_data(const TakeFile& file, std::uint64_t from, std::uint64_t size,
                                const WavFormat& format, std::uint32_t peaks_per_sec) {
  // A frame is one sample for each channel: 16-bit stereo takes 4 bytes. The division below drops
  // an incomplete frame at the end.
  const std::size_t frame_bytes = std::size_t{format.bits} / 8 * format.channels;
  const std::uint64_t frames = size / frame_bytes;
  // Kept as a fraction so that slices do not drift: 44100 Hz at 1000 peaks per second is 44.1
  // frames per peak. The ceil below gives a last, partly filled slice its own peak.
  const double frames_per_peak = static_cast<double>(format.sample_rate) / peaks_per_sec;
  TakePeaks result;
  result.peaks.assign(
      static_cast<std::size_t>(std::ceil(static_cast<double>(frames) / frames_per_peak)), 0.0f);
  result.duration = static_cast<double>(frames) / format.sample_rate;

  // Blocks hold whole frames, so no sample straddles two reads: 6-byte frames give 174762 per
  // block. The minimum of one keeps the loop moving if a frame is larger than a block.
  const std::uint64_t frames_per_block = std::max<std::uint64_t>(1, block_bytes / frame_bytes);
  std::vector<std::uint8_t> block(frames_per_block * frame_bytes);
  for (std::uint64_t first = 0; first < frames; first += frames_per_block) {
    const auto count = std::min(frames_per_block, frames - first);
    const std::span<std::uint8_t> bytes(block.data(), count * frame_bytes);
    if (auto read = file.read(from + first * frame_bytes, bytes); !read.ok()) return read.error();
    for (std::uint64_t i = 0; i < count; ++i) {
      const double value = magnitude(bytes.data() + i * frame_bytes, format);
      // The clamp catches rounding that would put the last frame one slot too far. Inside this
      // loop there is at least one frame, so `peaks` is not empty and size() - 1 does not wrap.
      const auto slot = std::min<std::size_t>(
          static_cast<std::size_t>(static_cast<double>(first + i) / frames_per_peak),
          result.peaks.size() - 1);
      // NaN compares false and leaves the slot as it was.
      if (value > result.peaks[slot]) result.peaks[slot] = static_cast<float>(std::min(1.0, value));
    }
  }
  return result;
}

}  // namespace

Result<TakePeaks> read_take_peaks(const fs::path& path, std::uint32_t peaks_per_sec) {
  auto opened = TakeFile::open(path);
  if (!opened.ok()) return opened.error();
  const TakeFile& file = opened.value();
  // The layout reader asks for bytes by offset through this callback, so a failed read during
  // parsing carries the same French message as one during the peak scan.
  const auto layout = platform::read_wav_layout(
      file.size(), [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        return file.read(offset, into);
      });
  if (!layout.ok()) return layout.error();
  return peaks_of_data(file, layout->data_offset, layout->data_size, layout->format, peaks_per_sec);
}

shell::Json encode(const TakePeaks& peaks) {
  return {{"peaksB64", encode_peaks_b64(peaks.peaks)}, {"duration", peaks.duration}};
}

// Rejects bad arguments before the file is touched. A relative path would depend on the process's
// working directory.
Result<TakePeaks> get_take_peaks(const std::string& file_path, std::uint32_t peaks_per_sec) {
  if (!fs::path(file_path).is_absolute()) {
    return CommandError("Chemin de prise invalide : " + file_path);
  }
  // Zero has to be refused because peaks_of_data divides by this rate.
  if (peaks_per_sec < 1 || peaks_per_sec > max_peaks_per_sec) {
    return CommandError("peaksPerSec hors limites : de 1 à " + std::to_string(max_peaks_per_sec));
  }
  return read_take_peaks(file_path, peaks_per_sec);
}

}  // namespace velmiran

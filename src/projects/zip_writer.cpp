/*
 * Builds a ZIP archive by appending through one buffer and going back to fill in each local header
 * once its entry is complete. The order of calls is begin_entry, any number of write calls,
 * end_entry, repeated per entry, then finish; entry_open_ enforces it. Bytes pass from write,
 * through deflate_chunk for deflated entries, to put and then flush, which uses pwrite at explicit
 * offsets. The next archive offset is therefore buffer_start_ plus the buffer's size. The Entry
 * records gathered on the way supply the central directory in finish.
 */
#include "projects/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system_error_text.hpp"

namespace velmiran {
namespace {

constexpr std::size_t buffer_size = 1024 * 1024;
constexpr std::size_t zero_run = 64 * 1024;
constexpr std::uint32_t max32 = 0xFFFFFFFF;
// DOS dates pack the years since 1980, the month and the day as year << 9 | month << 5 | day: 0, 1
// and 1 give 32 + 1 = 0x21.
constexpr std::uint16_t dos_date_1980 = 0x0021;
// The mode sits in the upper 16 bits of the external attributes: octal 0100644 is 0x81A4, shifted
// left by 16.
constexpr std::uint32_t unix_mode_0100644 = 0x81A40000;
constexpr std::uint16_t made_by_unix = (3 << 8) | 45;
constexpr std::size_t local_header_size = 30;

// ZIP fields are little-endian; writing byte by byte keeps this independent of the host, and put32
// and put64 build on it.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & max32));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

bool is_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
}

// Bit 11 tells readers that the name is UTF-8. The local and central headers both take it from
// here, so they agree.
std::uint16_t flags_of(std::string_view name) {
  return is_ascii(name) ? 0 : (1 << 11);
}

std::uint16_t method_of(ZipEntryKind kind) {
  return kind == ZipEntryKind::deflated ? 8 : 0;
}

std::uint16_t version_needed(ZipEntryKind kind) {
  return kind == ZipEntryKind::deflated ? 20 : 45;
}

// Once the first byte is zero, comparing the block with itself shifted by one byte proves that
// each byte equals the one before it.
bool all_zeros(const char* data, std::size_t size) {
  return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// CRC-32 of `size` zero bytes appended to a stream whose CRC is `crc`.
std::uint32_t crc_with_zeros(std::uint32_t crc, std::size_t size) {
  static const std::uint32_t zero_run_crc = [] {
    const std::vector<Bytef> zeros(zero_run, 0);
    return static_cast<std::uint32_t>(crc32(0, zeros.data(), zero_run));
  }();
  // Combining with the CRC computed once for a whole run avoids reading 64 KiB of zeros again for
  // each hole.
  if (size == zero_run) return static_cast<std::uint32_t>(crc32_combine(crc, zero_run_crc, size));
  const std::vector<Bytef> zeros(size, 0);
  return static_cast<std::uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(size)));
}

}  // namespace

// Owns the zlib state of one deflated entry. Copying is deleted because two owners would both end
// the same stream.
struct ZipWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  // Negative window bits select raw Deflate without the zlib header and trailer, which is what a
  // ZIP entry holds.
  Deflater() { ready = deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

ZipWriter::ZipWriter(platform::UniqueFd file) : file_(std::move(file)) {
  buffer_.reserve(buffer_size);
}

// pwrite may accept only part of the bytes, so the loop goes on from done. The buffer and
// buffer_start_ change only after everything is written.
Result<Nothing> ZipWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const auto written = ::pwrite(file_.get(), buffer_.data() + done, buffer_.size() - done,
                                  static_cast<off_t>(buffer_start_ + done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return platform::system_error_text(errno);
    done += static_cast<std::size_t>(written);
  }
  buffer_start_ += buffer_.size();
  buffer_.clear();
  return Nothing{};
}

// Fills the buffer up to buffer_size and flushes it as soon as it is full, so a successful call
// leaves room for the next one.
Result<Nothing> ZipWriter::put(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto room = buffer_size - buffer_.size();
    const auto piece = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<long>(piece));
    bytes.remove_prefix(piece);
    if (buffer_.size() == buffer_size) {
      if (auto flushed = flush(); !flushed.ok()) return flushed;
    }
  }
  return Nothing{};
}

// The buffer stands for one contiguous range of the file, so it must be emptied before the offset
// jumps. The gap reads as zeros only where the file held no data before.
Result<Nothing> ZipWriter::skip_zeros(std::size_t size) {
  if (auto flushed = flush(); !flushed.ok()) return flushed;
  buffer_start_ += size;
  return Nothing{};
}

Result<Nothing> ZipWriter::begin_entry(std::string name, ZipEntryKind kind) {
  if (entry_open_) return "entrée ZIP déjà ouverte : " + name;
  if (name.empty() || name.size() > 0xFFFF) return "nom d'entrée ZIP invalide : " + name;
  if (!names_.insert(name).second) return "entrée ZIP en double : " + name;
  Entry entry{.name = std::move(name), .kind = kind};
  // The header may still land in the buffer, so its offset counts the pending bytes too;
  // patch_header and central_record rely on it.
  entry.header_offset = buffer_start_ + buffer_.size();
  std::string header;
  put32(header, 0x04034b50);
  put16(header, version_needed(kind));
  put16(header, flags_of(entry.name));
  put16(header, method_of(kind));
  put16(header, 0);
  put16(header, dos_date_1980);
  put32(header, 0);  // crc, patched
  const bool zip64 = kind == ZipEntryKind::stored_zip64;
  // In the ZIP64 form, all ones in the 32-bit sizes send readers to the extra field. In the plain
  // form, zeros hold the place until patch_header.
  put32(header, zip64 ? max32 : 0);
  put32(header, zip64 ? max32 : 0);
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
  // The extra field takes 20 bytes: a 2-byte tag, a 2-byte length and two 8-byte sizes, which
  // makes the length 16.
  put16(header, zip64 ? 20 : 0);
  header += entry.name;
  if (zip64) {
    put16(header, 0x0001);
    put16(header, 16);
    put64(header, 0);
    put64(header, 0);
  }
  if (auto written = put(header); !written.ok()) return written;
  if (kind == ZipEntryKind::deflated) {
    deflater_ = std::make_shared<Deflater>();
    if (!deflater_->ready) return "deflate: initialisation impossible";
  }
  entries_.push_back(std::move(entry));
  entry_open_ = true;
  return Nothing{};
}

// Feeds one piece to zlib and passes on whatever comes out, which may be nothing until later input
// or the last call. A completely filled output block means more may be waiting, so the loop runs
// again; with last set it runs until zlib reports the end of the stream.
Result<Nothing> ZipWriter::deflate_chunk(const char* data, std::size_t size, bool last) {
  auto& stream = deflater_->stream;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);
  char out[64 * 1024];
  int status = Z_OK;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = sizeof out;
    status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is not treated as a failure: it only says that no progress was possible, as when
    // the previous round filled the block exactly.
    if (status == Z_STREAM_ERROR) return "deflate: erreur de compression";
    const auto produced = sizeof out - stream.avail_out;
    entries_.back().compressed += produced;
    if (auto written = put({out, produced}); !written.ok()) return written;
  } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
  return Nothing{};
}

Result<Nothing> ZipWriter::write(const char* data, std::size_t size) {
  if (!entry_open_) return "aucune entrée ZIP ouverte";
  auto& entry = entries_.back();
  entry.uncompressed += size;
  if (entry.kind == ZipEntryKind::deflated) {
    entry.crc = static_cast<std::uint32_t>(
        crc32(entry.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
    return deflate_chunk(data, size, false);
  }
  entry.compressed += size;
  // Only a call with exactly 64 KiB of zeros becomes a hole; a 128 KiB call goes through put even
  // if it is all zeros. Both sizes have already grown by the full amount, since the hole belongs
  // to the entry's data.
  if (size == zero_run && all_zeros(data, size)) {
    entry.crc = crc_with_zeros(entry.crc, size);
    return skip_zeros(size);
  }
  entry.crc = static_cast<std::uint32_t>(
      crc32(entry.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
  return put({data, size});
}

Result<Nothing> ZipWriter::patch_header(const Entry& entry) {
  // The header may still be in the buffer; patching the file first would let a later flush
  // overwrite the values with the placeholders.
  if (auto flushed = flush(); !flushed.ok()) return flushed;
  std::string sizes;
  put32(sizes, entry.crc);
  const bool zip64 = entry.kind == ZipEntryKind::stored_zip64;
  // 0xFFFFFFFF itself is refused too, because in these fields it means that the size is stored
  // elsewhere. 4294967294 is the largest size accepted.
  if (!zip64 && (entry.compressed >= max32 || entry.uncompressed >= max32)) {
    return "entrée trop volumineuse pour la forme ZIP simple : " + entry.name;
  }
  put32(sizes, zip64 ? max32 : static_cast<std::uint32_t>(entry.compressed));
  put32(sizes, zip64 ? max32 : static_cast<std::uint32_t>(entry.uncompressed));
  std::string extra;
  put64(extra, entry.uncompressed);
  put64(extra, entry.compressed);
  const auto write_at = [this](const std::string& bytes, std::uint64_t offset) {
    return ::pwrite(file_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(bytes.size());
  };
  // The CRC and the two sizes start at byte 14, after a 4-byte signature and five 2-byte fields.
  // The 64-bit sizes follow the fixed header, the name and the 4 bytes of tag and length.
  if (!write_at(sizes, entry.header_offset + 14) ||
      (zip64 &&
       !write_at(extra, entry.header_offset + local_header_size + entry.name.size() + 4))) {
    return platform::system_error_text(errno);
  }
  return Nothing{};
}

Result<Nothing> ZipWriter::end_entry() {
  if (!entry_open_) return "aucune entrée ZIP ouverte";
  if (entries_.back().kind == ZipEntryKind::deflated) {
    // Finishing the stream still emits bytes and raises the compressed size, so it has to come
    // before patch_header.
    if (auto finished = deflate_chunk(nullptr, 0, true); !finished.ok()) return finished;
    deflater_.reset();
  }
  entry_open_ = false;
  return patch_header(entries_.back());
}

std::string ZipWriter::central_record(const Entry& entry) const {
  const bool zip64 = entry.kind == ZipEntryKind::stored_zip64;
  const bool far = entry.header_offset >= max32;
  std::string extra;
  // The extra field holds just the values whose 32-bit fields are all ones, in this fixed order. A
  // deflated entry past the 4 GiB mark gets 8 bytes of values, a ZIP64 one 16, or 24 when it also
  // starts there.
  if (zip64 || far) {
    std::string values;
    if (zip64) {
      put64(values, entry.uncompressed);
      put64(values, entry.compressed);
    }
    if (far) put64(values, entry.header_offset);
    put16(extra, 0x0001);
    put16(extra, static_cast<std::uint16_t>(values.size()));
    extra += values;
  }
  std::string record;
  put32(record, 0x02014b50);
  put16(record, made_by_unix);
  // A far offset needs ZIP64 support even for a deflated entry, so the version rises from 20 to
  // 45.
  put16(record, version_needed(zip64 || far ? ZipEntryKind::stored_zip64 : entry.kind));
  put16(record, flags_of(entry.name));
  put16(record, method_of(entry.kind));
  put16(record, 0);
  put16(record, dos_date_1980);
  put32(record, entry.crc);
  put32(record, zip64 ? max32 : static_cast<std::uint32_t>(entry.compressed));
  put32(record, zip64 ? max32 : static_cast<std::uint32_t>(entry.uncompressed));
  put16(record, static_cast<std::uint16_t>(entry.name.size()));
  put16(record, static_cast<std::uint16_t>(extra.size()));
  put16(record, 0);
  put16(record, 0);
  put16(record, 0);
  put32(record, unix_mode_0100644);
  put32(record, far ? max32 : static_cast<std::uint32_t>(entry.header_offset));
  record += entry.name;
  record += extra;
  return record;
}

Result<Nothing> ZipWriter::finish() {
  if (entry_open_) return "entrée ZIP non terminée";
  // Taken before the directory goes into the buffer, so it is the directory's first byte.
  const std::uint64_t directory_offset = buffer_start_ + buffer_.size();
  std::string directory;
  for (const auto& entry : entries_) directory += central_record(entry);
  const std::uint64_t directory_size = directory.size();
  const std::uint64_t count = entries_.size();
  // The limits themselves count as too large, since a field full of ones points readers to the
  // ZIP64 record.
  const bool zip64_end = directory_offset >= max32 || directory_size >= max32 || count >= 0xFFFF;
  std::string end;
  if (zip64_end) {
    const std::uint64_t record_offset = directory_offset + directory_size;
    put32(end, 0x06064b50);
    // The length leaves out the signature and this field: 2 + 2 + 4 + 4 and four 8-byte values
    // make 44.
    put64(end, 44);
    put16(end, made_by_unix);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, record_offset);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  // Clamped rather than cut: 70000 entries give 65535, not 4464, and the ZIP64 record carries the
  // real count.
  put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size, max32)));
  put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, max32)));
  put16(end, 0);
  if (auto written = put(directory + end); !written.ok()) return written;
  if (auto flushed = flush(); !flushed.ok()) return flushed;
  // fsync comes before the close so that success means the data reached the storage; an error from
  // the close is reported as well.
  if (::fsync(file_.get()) != 0 || file_.close() != 0) return platform::system_error_text(errno);
  return Nothing{};
}

}  // namespace velmiran

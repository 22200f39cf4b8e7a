#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmiran {

// How an entry is stored: Deflate level 6 in the plain form, or uncompressed in the ZIP64 form
// (64-bit sizes in an extra field, whatever the size).
enum class ZipEntryKind { deflated, stored_zip64 };

// Writes a ZIP archive into a file, entry after entry. Every entry gets the DOS date 1980-01-01
// 00:00, the Unix mode 0100644 and the UTF-8 flag for non-ASCII names; there are no folder
// entries, comments or data descriptors (headers are patched once an entry's sizes are known).
// Runs of 64 KiB of zeros in a stored entry become holes of the file.
class ZipWriter {
 public:
  explicit ZipWriter(platform::UniqueFd file);

  // A name already used, or given while an entry is open, is refused.
  Result<Nothing> begin_entry(std::string name, ZipEntryKind kind);
  Result<Nothing> write(const char* data, std::size_t size);
  Result<Nothing> end_entry();
  // Central directory and end records; the file is flushed and closed.
  Result<Nothing> finish();

 private:
  struct Entry {
    std::string name;
    ZipEntryKind kind;
    std::uint64_t header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
  };

  Result<Nothing> put(std::string_view bytes);
  Result<Nothing> skip_zeros(std::size_t size);
  Result<Nothing> flush();
  Result<Nothing> deflate_chunk(const char* data, std::size_t size, bool last);
  Result<Nothing> patch_header(const Entry& entry);
  std::string central_record(const Entry& entry) const;

  platform::UniqueFd file_;
  std::vector<char> buffer_;
  std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::vector<Entry> entries_;
  std::set<std::string> names_;
  bool entry_open_ = false;
  struct Deflater;
  std::shared_ptr<Deflater> deflater_;
};

}  // namespace velmiran

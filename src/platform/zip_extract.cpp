/*
 * Unpacks a ZIP archive below a folder in two passes: the first walks the entries to add up their
 * declared sizes, the second opens the archive again and writes them out. `ZipReader` is a cursor,
 * so `read`, `mode` and `read_failure` speak of the entry that the last `next` gave.
 * `ReplacingFile` takes the bytes, leaves holes for zeros, and puts the file at its target only on
 * `commit`. The buffer and the progress counters are shared by the entries of one extraction,
 * which ends at the first error.
 */
#include "platform/zip_extract.hpp"

#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "log/file.hpp"
#include "platform/french_system_error.hpp"
#include "platform/system_error_text.hpp"

namespace velmiran {
namespace {

// Sixteen whole `zero_run` pieces, so while reads fill the buffer, each piece starts at a multiple
// of 64 KiB in the file.
constexpr std::size_t unpack_buffer_size = 1024 * 1024;
constexpr std::size_t zero_run = 64 * 1024;
// Read and run bits for everyone, write for the owner only; never setuid, setgid or sticky.
constexpr mode_t kept_mode_bits = 0755;

// libarchive gives null when it has recorded no error, and a std::string can't be built from null.
std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unknown error";
}

// The user's French reason; the reader's or the system's English goes to the log.
CommandError failure(std::string reason, const std::string& detail) {
  log::warn("velmiran::zip", "[zip] " + detail);
  return CommandError(std::move(reason));
}

// A failure of the system while writing below the destination (a full disk, a refusal).
CommandError writing_failure(std::string_view what, const std::filesystem::path& path,
                             std::string_view detail, int error) {
  // `error` arrives as a number because building these strings may change errno.
  return failure(
      std::string(what) + " " + path.string() + " : " + platform::french_system_error(error),
      std::string(detail) + " " + path.string() + ": " + platform::system_error_text(error));
}

// The UTF-8 name is null when the conversion fails, hence the fallback to the raw name. With
// neither, the name is empty, which `is_safe_name` refuses.
std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (!name) name = archive_entry_pathname(entry);
  return name ? name : "";
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Goes by the name's ending alone. Both passes use this test, so they agree on which entries count
// towards the total.
bool is_folder_name(std::string_view name) {
  return !name.empty() && is_separator(name.back());
}

// Compares whole components: "a\..\b" splits into "a", ".." and "b" and is refused, while "a..b"
// is one component and passes.
bool is_safe_name(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // With "dir/" (size 4), `start` reaches 4 and the last component is empty; `substr` accepts a
  // position equal to the size, and `start` = 5 then ends the loop.
  while (start <= name.size()) {
    const auto end = std::find_if(name.begin() + start, name.end(), is_separator) - name.begin();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Compares the block with itself shifted by one byte: if the first byte is 0 and each byte equals
// the next, all are 0. The size test also keeps `size - 1` from wrapping.
bool all_zeros(const char* data, std::size_t size) {
  return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// The target of a safe name below `destination`, "\" read as a separator.
std::filesystem::path target_of(const std::filesystem::path& destination, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return destination / name;
}

// Uses a reader of its own, since walking the entries uses up the cursor. An entry that declares
// no size counts as 0.
Result<std::uint64_t> total_size(const std::filesystem::path& archive_path) {
  auto opened = ZipReader::open(archive_path);
  if (!opened.ok()) return opened.error();
  auto& reader = *opened.value();
  std::uint64_t total = 0;
  while (true) {
    auto entry = reader.next();
    if (!entry.ok()) return entry.error();
    if (!entry.value()) return total;
    if (!is_folder_name(entry.value()->name)) total += entry.value()->size;
  }
}

// Holds `progress` by reference, so it must not outlive the call to `extract_zip` that made it.
struct Unpacking {
  std::vector<char> buffer = std::vector<char>(unpack_buffer_size, 0);
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  const ProgressFn& progress;
};

// An empty entry gives 0 on the first read and still reaches `commit`, which creates an empty
// file. Failures return before `commit`, so a partly read entry doesn't replace the target.
Result<Nothing> write_file(ZipReader& reader, mode_t mode, const std::string& name,
                           const std::filesystem::path& target, Unpacking& unpacking) {
  ReplacingFile file(target);
  if (!file.opened()) {
    return writing_failure("Impossible de créer le fichier", target, "create", errno);
  }
  while (true) {
    const auto got = reader.read(unpacking.buffer.data(), unpacking.buffer.size());
    if (got < 0) return reader.read_failure(name);
    if (got == 0) break;
    if (!file.write_all(unpacking.buffer.data(), static_cast<std::size_t>(got))) {
      return writing_failure("Impossible d'écrire le fichier", target, "write", errno);
    }
    unpacking.done += static_cast<std::uint64_t>(got);
    unpacking.progress(unpacking.done, unpacking.total);
  }
  // Examples: 0666 becomes 0644, and 04777 becomes 0755.
  if (!file.commit(mode & kept_mode_bits)) {
    return writing_failure("Impossible d'écrire le fichier", target, "write", errno);
  }
  return Nothing{};
}

Result<Nothing> unpack_entry(ZipReader& reader, const ZipEntryInfo& entry, mode_t mode,
                             const std::filesystem::path& destination, Unpacking& unpacking) {
  if (!is_safe_name(entry.name)) {
    return failure(
        "L'archive contient un chemin qui sortirait du dossier de destination : " + entry.name,
        "unsafe path in zip: " + entry.name);
  }
  // Must follow the name check: joining an absolute path with `/` would discard `destination`
  // altogether.
  const auto target = target_of(destination, entry.name);
  std::error_code error;
  const auto folder = is_folder_name(entry.name) ? target : target.parent_path();
  std::filesystem::create_directories(folder, error);
  if (error) {
    return writing_failure("Impossible de créer le dossier", folder,
                           folder == target ? "mkdir" : "mkdir parent", error.value());
  }
  // The two are equal only for a folder entry, as a file's parent differs from the file itself.
  if (folder == target) return Nothing{};
  return write_file(reader, mode, entry.name, target, unpacking);
}

// Entry names are read as UTF-8 whatever the process locale: libarchive converts names to the
// calling thread's locale, which may be plain ASCII.
class Utf8ThreadLocale {
 public:
  // The locale is created once and kept for the life of the process. `uselocale` changes the
  // calling thread only and returns what was there before; if creation failed, `previous_` stays
  // null and the destructor restores nothing.
  Utf8ThreadLocale() {
    static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8ThreadLocale() {
    if (previous_) uselocale(previous_);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t previous_ = locale_t(0);
};

}  // namespace

Result<std::shared_ptr<ZipReader>> ZipReader::open(const std::filesystem::path& file) {
  const Utf8ThreadLocale utf8;
  std::shared_ptr<ZipReader> zip(new ZipReader());
  std::error_code error;
  // libarchive doesn't close a descriptor given to `archive_read_open_fd`, so `fd_` keeps it.
  // `reader_` is declared after `fd_` and is thus freed first, while the descriptor is still open.
  zip->fd_ = shell::open_regular_file(file, shell::any_size, error).fd;
  if (error) {
    return failure("Impossible d'ouvrir l'archive " + file.string() + " : " +
                       platform::french_system_error(error),
                   "open zip: " + error.message());
  }
  zip->reader_.reset(archive_read_new());
  archive_read_support_format_zip_seekable(zip->reader_.get());
  if (archive_read_open_fd(zip->reader_.get(), zip->fd_.get(), 1024 * 1024) != ARCHIVE_OK) {
    return failure("L'archive est endommagée ou n'est pas une archive ZIP : " + file.string(),
                   "read zip archive: " + reader_error(zip->reader_.get()));
  }
  return zip;
}

Result<std::optional<ZipEntryInfo>> ZipReader::next() {
  const Utf8ThreadLocale utf8;
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(reader_.get(), &entry);
  // Counts every call, failed ones too: if the third header is unreadable, the log says entry 2
  // and the user reads n° 3.
  const auto index = index_++;
  if (status == ARCHIVE_EOF) return std::optional<ZipEntryInfo>();
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
    return failure(
        "L'archive est endommagée : son entrée n° " + std::to_string(index + 1) + " est illisible",
        "zip entry " + std::to_string(index) + ": " + reader_error(reader_.get()));
  }
  // `entry` belongs to the reader and is reused by the next header, so what is needed is copied
  // out now. A warning status still comes with a usable entry.
  ZipEntryInfo info;
  info.name = entry_name(entry);
  if (archive_entry_size_is_set(entry)) {
    info.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  }
  info.regular = archive_entry_filetype(entry) == AE_IFREG;
  info.folder = archive_entry_filetype(entry) == AE_IFDIR;
  mode_ = archive_entry_perm(entry);
  return std::optional(std::move(info));
}

// Folds libarchive's negative statuses into -1; the reason stays in the reader for `read_failure`.
long ZipReader::read(char* buffer, std::size_t size) {
  const auto got = archive_read_data(reader_.get(), buffer, size);
  return got < 0 ? -1 : static_cast<long>(got);
}

CommandError ZipReader::read_failure(const std::string& name) const {
  return failure(
      "L'archive est endommagée : le fichier " + name + " qu'elle contient est illisible",
      "read " + name + ": " + reader_error(reader_.get()));
}

// Works in pieces of at most 64 KiB: 150 KiB gives 64, 64 and 22. The last is written even if it
// is all zeros, as are zeros that don't fill a whole piece.
bool ReplacingFile::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const auto piece = std::min(size, zero_run);
    if (piece == zero_run && all_zeros(data, piece)) {
      // Skipped bytes read back as zeros as long as nothing was written there. `size_` still
      // counts them, for `commit`.
      if (::lseek(fd(), static_cast<off_t>(piece), SEEK_CUR) < 0) return false;
    } else {
      std::size_t left = piece;
      const char* from = data;
      while (left > 0) {
        const ssize_t written = ::write(fd(), from, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        from += written;
        left -= static_cast<std::size_t>(written);
      }
    }
    size_ += piece;
    data += piece;
    size -= piece;
  }
  return true;
}

bool ReplacingFile::commit(mode_t mode) {
  // Seeking doesn't lengthen a file: after 1 MiB of zeros its length is still 0 until this sets it
  // to 1048576. The mode is set before the rename, so the target appears with its final bits.
  if (::ftruncate(fd(), static_cast<off_t>(size_)) != 0 || ::fchmod(fd(), mode) != 0) return false;
  // No sync per file; `extract_zip` syncs the file system once, after the last entry. The error is
  // then copied to errno, where callers look for it.
  const auto error = file_.commit(shell::ReplacementFile::Sync::none);
  errno = error.value();
  return !error;
}

Result<Nothing> extract_zip(const std::filesystem::path& archive_path,
                            const std::filesystem::path& destination, const ProgressFn& progress) {
  auto total = total_size(archive_path);
  if (!total.ok()) return total.error();
  Unpacking unpacking{.total = total.value(), .progress = progress};

  auto opened = ZipReader::open(archive_path);
  if (!opened.ok()) return opened.error();
  auto& reader = *opened.value();
  while (true) {
    auto entry = reader.next();
    if (!entry.ok()) return entry.error();
    if (!entry.value()) break;
    auto unpacked = unpack_entry(reader, *entry.value(), reader.mode(), destination, unpacking);
    if (!unpacked.ok()) return unpacked;
  }
  shell::sync_file_system_of(destination);
  // Reports completion even when the bytes written differ from the declared sizes, for instance
  // when an entry declared none.
  progress(unpacking.total, unpacking.total);
  return Nothing{};
}

}  // namespace velmiran

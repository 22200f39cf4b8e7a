#include "platform/zip_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"

namespace velmiran {
namespace {

constexpr std::size_t unpack_buffer_size = 1024 * 1024;
// Read and run bits for everyone, write for the owner only; never setuid, setgid or sticky.
constexpr mode_t kept_mode_bits = 0755;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unknown error";
}

// One open pass over the archive; the reader is freed before its descriptor is closed.
struct ZipPass {
  platform::UniqueFd fd;
  Reader reader{nullptr, &archive_read_free};
};

Result<Nothing> open_pass(const std::filesystem::path& file, ZipPass& pass) {
  pass.fd.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!pass.fd) return "open zip: " + platform::system_error_text(errno);
  pass.reader.reset(archive_read_new());
  archive_read_support_format_zip_seekable(pass.reader.get());
  if (archive_read_open_fd(pass.reader.get(), pass.fd.get(), 64 * 1024) != ARCHIVE_OK) {
    return "read zip archive: " + reader_error(pass.reader.get());
  }
  return Nothing{};
}

// The next entry, nothing at the end, or "zip entry {}: {}".
Result<archive_entry*> next_entry(ZipPass& pass, std::size_t index) {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(pass.reader.get(), &entry);
  if (status == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
    return "zip entry " + std::to_string(index) + ": " + reader_error(pass.reader.get());
  }
  return entry;
}

std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (!name) name = archive_entry_pathname(entry);
  return name ? name : "";
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_folder_name(std::string_view name) {
  return !name.empty() && is_separator(name.back());
}

bool is_safe_name(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::find_if(name.begin() + start, name.end(), is_separator) - name.begin();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// The target of a safe name below `destination`, "\" read as a separator.
std::filesystem::path target_of(const std::filesystem::path& destination, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return destination / name;
}

Result<std::uint64_t> total_size(const std::filesystem::path& archive_path) {
  ZipPass pass;
  if (auto opened = open_pass(archive_path, pass); !opened.ok()) return opened.error();
  std::uint64_t total = 0;
  for (std::size_t index = 0;; ++index) {
    auto entry = next_entry(pass, index);
    if (!entry.ok()) return entry.error();
    if (!entry.value()) return total;
    if (!is_folder_name(entry_name(entry.value())) && archive_entry_size_is_set(entry.value())) {
      total += static_cast<std::uint64_t>(archive_entry_size(entry.value()));
    }
  }
}

// A file written beside its target and renamed over it; removed unless committed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target)
      : path_(target.parent_path() / ("." + target.filename().string() + ".XXXXXX")) {
    std::string pattern = path_.string();
    fd_.reset(mkostemp(pattern.data(), O_CLOEXEC));
    path_ = pattern;
    created_ = static_cast<bool>(fd_);
  }
  ~TemporaryFile() {
    if (created_ && !committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_.get(), data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return false;
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }
  // Closes the file and renames it to `target`; false with errno set on failure.
  bool commit(const std::filesystem::path& target) {
    if (fd_.close() != 0 || ::rename(path_.c_str(), target.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  bool created_ = false;
  bool committed_ = false;
};

struct Unpacking {
  std::vector<char> buffer = std::vector<char>(unpack_buffer_size, 0);
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  const ProgressFn& progress;
};

Result<Nothing> write_file(archive* reader, archive_entry* entry, const std::string& name,
                           const std::filesystem::path& target, Unpacking& unpacking) {
  TemporaryFile file(target);
  if (file.fd() < 0) return "create " + target.string() + ": " + platform::system_error_text(errno);
  while (true) {
    const auto got = archive_read_data(reader, unpacking.buffer.data(), unpacking.buffer.size());
    if (got < 0) return "read " + name + ": " + reader_error(reader);
    if (got == 0) break;
    if (!file.write_all(unpacking.buffer.data(), static_cast<std::size_t>(got))) {
      return "write " + target.string() + ": " + platform::system_error_text(errno);
    }
    unpacking.done += static_cast<std::uint64_t>(got);
    unpacking.progress(unpacking.done, unpacking.total);
  }
  if (::fchmod(file.fd(), archive_entry_perm(entry) & kept_mode_bits) != 0 ||
      !file.commit(target)) {
    return "write " + target.string() + ": " + platform::system_error_text(errno);
  }
  return Nothing{};
}

Result<Nothing> unpack_entry(archive* reader, archive_entry* entry,
                             const std::filesystem::path& destination, Unpacking& unpacking) {
  const auto name = entry_name(entry);
  if (!is_safe_name(name)) return "unsafe path in zip: " + name;
  const auto target = target_of(destination, name);
  std::error_code error;
  if (is_folder_name(name)) {
    std::filesystem::create_directories(target, error);
    if (error) return "mkdir " + target.string() + ": " + error.message();
    return Nothing{};
  }
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return "mkdir parent " + target.parent_path().string() + ": " + error.message();
  return write_file(reader, entry, name, target, unpacking);
}

}  // namespace

Result<Nothing> extract_zip(const std::filesystem::path& archive_path,
                            const std::filesystem::path& destination, const ProgressFn& progress) {
  auto total = total_size(archive_path);
  if (!total.ok()) return total.error();
  Unpacking unpacking{.total = total.value(), .progress = progress};

  ZipPass pass;
  if (auto opened = open_pass(archive_path, pass); !opened.ok()) return opened.error();
  for (std::size_t index = 0;; ++index) {
    auto entry = next_entry(pass, index);
    if (!entry.ok()) return entry.error();
    if (!entry.value()) break;
    auto unpacked = unpack_entry(pass.reader.get(), entry.value(), destination, unpacking);
    if (!unpacked.ok()) return unpacked;
  }
  progress(unpacking.total, unpacking.total);
  return Nothing{};
}

}  // namespace velmiran

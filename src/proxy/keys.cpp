/*
 * Derives folder and cache names by hashing what identifies a source file: its resolved path,
 * modification time and size. `source_key` is the base, and the other functions hash it again
 * behind a prefix of their own, so different kinds of output from one source get different names.
 * Stems enter as sorted descriptors, which makes the key independent of the order the caller lists
 * them in. No file content is read, so a key costs only a few metadata calls.
 */
#include "proxy/keys.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "log/utf8.hpp"
#include "platform/sha256.hpp"

namespace velmiran {
namespace {

struct FileStamp {
  std::uint64_t mtime_secs;  // 0 for a time before 1970
  std::uint64_t size;        // bytes
};

// The metadata of `path`, links followed; nothing, with the system's text in `error`, when it
// cannot be read.
std::optional<FileStamp> stamp(const std::filesystem::path& path, std::string& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // Fractions of a second are dropped, and a negative time becomes 0 instead of wrapping to a huge
  // unsigned value.
  return FileStamp{info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0,
                   static_cast<std::uint64_t>(info.st_size)};
}

// A stem "a" modified at second 1000 with 52 bytes gives "a:1000:52".
std::string descriptor(const std::string& stem_id, const FileStamp& file) {
  return stem_id + ":" + std::to_string(file.mtime_secs) + ":" + std::to_string(file.size);
}

// std::string orders bytes as unsigned values, as the keys require.
std::vector<std::string> sorted(std::vector<std::string> descriptors) {
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

}  // namespace

Result<std::string> source_key(const std::filesystem::path& source) {
  std::error_code failure;
  // Resolves links and relative parts, so different spellings of one file's path give one key. It
  // fails for a path that does not exist.
  const auto canonical = std::filesystem::canonical(source, failure);
  if (failure) return CommandError("canonicalize: " + failure.message());
  std::string error;
  const auto file = stamp(canonical, error);
  if (!file) return CommandError("metadata: " + error);
  return platform::sha256_hex(log::decode_utf8_lossy(canonical.native()) + ":" +
                              std::to_string(file->mtime_secs) + ":" + std::to_string(file->size));
}

Result<std::string> proxy_cache_key(const std::filesystem::path& source, bool video_only) {
  auto key = source_key(source);
  // An error passes through unchanged, and so does the plain key when the picture is not alone.
  if (!key.ok() || !video_only) return key;
  return platform::sha256_hex("video-only-proxy1:" + key.value());
}

Result<std::string> remux_cache_key(const std::filesystem::path& source,
                                    const std::vector<StemPathArg>& stems, bool video_only) {
  if (!video_only) return remux_stems_key(source, stems);
  auto key = source_key(source);
  if (!key.ok()) return key;
  return platform::sha256_hex("video-only-remux2:" + key.value());
}

Result<std::string> remux_stems_key(const std::filesystem::path& source,
                                    const std::vector<StemPathArg>& stems) {
  auto key = source_key(source);
  if (!key.ok()) return key;
  std::vector<std::string> descriptors;
  for (const auto& stem : stems) {
    std::string ignored;
    const auto file = stamp(stem.path, ignored);
    // An unreadable stem does not fail the key: it counts as "<stemId>:0:0", and the key changes
    // once the file can be read.
    descriptors.push_back(descriptor(stem.stem_id, file.value_or(FileStamp{0, 0})));
  }
  auto text = "remux5:" + key.value();
  for (const auto& entry : sorted(std::move(descriptors))) text += "|" + entry;
  return platform::sha256_hex(text);
}

Result<std::string> share_media_key(const std::filesystem::path& source,
                                    const std::vector<StemPathArg>& stems) {
  auto key = source_key(source);
  if (!key.ok()) return key;
  std::vector<std::string> descriptors;
  for (const auto& stem : stems) {
    std::string error;
    const auto file = stamp(stem.path, error);
    // Stricter than `remux_stems_key`: one unreadable stem means no key at all.
    if (!file) return CommandError(error);
    descriptors.push_back(descriptor(stem.stem_id, *file));
  }
  std::string joined;
  for (const auto& entry : sorted(std::move(descriptors))) {
    // `joined` is empty only before the first entry, since a descriptor holds at least its two
    // colons.
    joined += (joined.empty() ? "" : ",") + entry;
  }
  return platform::sha256_hex("share1:" + key.value() + "|share-h264-720-crf23-v1|" + joined);
}

}  // namespace velmiran

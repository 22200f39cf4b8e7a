/*
 * Edits the proxy cache's index directly on disk, through parse_cache_index and cache_index_text,
 * without a loaded ProxyCache or its lock. Keys are picked by source path, then erased, and
 * write_compact must succeed before a folder is touched. It has to run before proxy_cache_load,
 * because a cache already in memory would save its older entries back over the result.
 */
#include "projects/proxy_index_migration.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "log/file.hpp"
#include "platform/file_replace.hpp"
#include "platform/system_error_text.hpp"
#include "proxy/cache.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// The separator test keeps siblings out: with root "/a/b", "/a/b/c" matches but "/a/bc" and "/a/b"
// itself do not. The root must come without a trailing separator.
bool lies_under(std::string_view path, std::string_view root) {
  return path.size() > root.size() && path.substr(0, root.size()) == root &&
         (path[root.size()] == '/' || path[root.size()] == '\\');
}

// Such a key joined to proxy_dir names a direct child: it cannot be empty, hold a separator or be
// "..".
bool is_plain_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

Result<Nothing> write_compact(const fs::path& index_file, const CacheIndex& index) {
  const auto text = cache_index_text(index, -1);
  const auto temporary = index_file.parent_path() / "index.json.migtmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose may change errno, so the value left by fopen or fwrite is kept first.
  const int failure = errno;
  const bool closed = !out || std::fclose(out) == 0;
  if (!written || !closed) {
    return "écriture index: " + platform::system_error_text(written ? errno : failure);
  }
  std::error_code error;
  fs::rename(temporary, index_file, error);
  if (error) return "rename index: " + error.message();
  return Nothing{};
}

}  // namespace

Result<std::uint64_t> migrate_proxy_index(const fs::path& proxy_dir,
                                          const std::string& legacy_root) {
  const auto index_file = proxy_dir / "index.json";
  std::error_code error;
  if (!fs::exists(index_file, error)) return std::uint64_t{0};
  auto text = read_whole_file(index_file);
  if (!text.ok()) return "lecture index: " + text.error().value.get<std::string>();
  auto index = parse_cache_index(text.value());
  if (!index) return "index.json invalide: index illisible";
  // Keys are collected before erasing, since erasing inside the loop would invalidate its
  // iterator.
  std::vector<std::string> dropped;
  for (const auto& [key, entry] : index->entries) {
    if (lies_under(entry.source_path, legacy_root)) dropped.push_back(key);
  }
  if (dropped.empty()) return std::uint64_t{0};
  for (const auto& key : dropped) index->entries.erase(key);
  if (auto written = write_compact(index_file, *index); !written.ok()) return written.error();
  for (const auto& key : dropped) {
    if (!is_plain_key(key)) {
      log::warn("velmiran_lib::data_migration::proxy_index",
                "[migration] clé de cache suspecte, nettoyage disque ignoré : " + key);
      continue;
    }
    const auto folder = proxy_dir / key;
    // symlink_status does not follow links, so a link named like a key stays. A failed deletion is
    // ignored and the entry still counts.
    if (fs::is_directory(fs::symlink_status(folder, error))) fs::remove_all(folder, error);
  }
  return static_cast<std::uint64_t>(dropped.size());
}

}  // namespace velmiran

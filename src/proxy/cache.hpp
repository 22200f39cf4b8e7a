#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/result.hpp"
#include "proxy/states.hpp"
#include "shell/json.hpp"

// The proxy cache: one folder per cache key under the cache root ("proxy" in the app cache
// folder) and the index "index.json" that records them, kept under a size limit by evicting the
// least recently used entries. Every operation takes the cache's lock itself; the index file is
// rewritten after every change. Folders are only ever deleted as `<root>/<key>` for a plain key
// found in the index: a stored path naming anything else is dropped without deleting.
namespace velmiran {

inline constexpr std::uint64_t default_cache_size_limit = 21474836480;  // 20 GiB

// Log target of the proxy cache and its transcodes.
inline constexpr std::string_view proxy_log_target = "velmiran::proxy";

// The index as "index.json" holds it (indented by two spaces; -1: compact), and back. A
// duplicate member, a missing required member or a value of the wrong kind makes the text
// unreadable.
std::string cache_index_text(const CacheIndex& index, int indent = 2);
std::optional<CacheIndex> parse_cache_index(std::string_view text);

// Loads the index of `root` (a new one when there is none; an unreadable one is set aside as
// "index.json.broken-<seconds>") and drops entries of the old single-playlist layout. Never
// fails.
std::shared_ptr<ProxyCache> proxy_cache_load(const std::filesystem::path& root);

// Writes "index.json" through "index.json.tmp" (flushed to disk before the rename).
Result<Nothing> proxy_cache_save(const std::filesystem::path& root, const CacheIndex& index);

// The cached file of `key` (the MP4 copy when there is one, else the master playlist), or
// nothing. Checks the source's identity and, for entries without a known duration, that the
// proxy is not truncated against `expected_duration_sec` (0: no check). A hit counts as a use.
std::optional<std::filesystem::path> proxy_cache_lookup(ProxyCache& cache, const std::string& key,
                                                        double expected_duration_sec);

Result<Nothing> proxy_cache_record(ProxyCache& cache, const std::string& key, CacheEntry entry);
// Removes the entry and its folder; an unknown key is no error.
Result<Nothing> proxy_cache_invalidate(ProxyCache& cache, const std::string& key);
Result<Nothing> proxy_cache_set_limit(ProxyCache& cache, std::uint64_t bytes);
// Evicts the least recently used entries outside `protected_keys` until the total size fits the
// limit; answers the evicted keys in eviction order.
Result<std::vector<std::string>> proxy_cache_enforce_limit(
    ProxyCache& cache, const std::vector<std::string>& protected_keys);
std::vector<std::pair<std::string, CacheEntry>> proxy_cache_entries(ProxyCache& cache);
// Removes every entry and its folder; share folders and orphans stay.
Result<Nothing> proxy_purge_all(ProxyCache& cache);

// Removes the folders under the root that no entry owns (share folders, files and names that
// are not UTF-8 stay); answers how many were removed.
Result<std::size_t> sweep_orphans(ProxyCache& cache);

// `proxy_filename` of the old single-playlist layout: ends with "/index.m3u8".
bool is_legacy_proxy_entry(const CacheEntry& entry);

// The folder `<root>/<name>` that an entry's `proxy_filename` "<name>/<file>.m3u8" names, when
// <name> is a plain folder name (not empty, ".", "..", nor a share folder); nothing otherwise.
std::optional<std::filesystem::path> entry_folder(const std::filesystem::path& root,
                                                  std::string_view proxy_filename);

// Whether a proxy of `out` seconds misses too much of a `source`-second source: more than the
// larger of 5 % and 2 s. Never for a source of unknown (0) duration.
bool is_truncated(double out, double source);

// Sum of the "#EXTINF:" durations of a media playlist, in seconds; 0 when unreadable.
double playlist_duration_sec(const std::filesystem::path& playlist);
// Bytes of the regular files directly inside `folder` (no recursion, links not followed).
std::uint64_t dir_size_bytes(const std::filesystem::path& folder);
std::uint64_t unix_now_secs();
// What the cache compares of a source: its modification time in whole seconds since 1970 (0
// before 1970) and its size in bytes; nothing when it cannot be read (links followed).
struct FileIdentity {
  std::uint64_t mtime;
  std::uint64_t size;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// One row of `proxy_list_cache`.
struct CacheEntryView {
  std::string source_key;
  std::string source_path;
  std::string proxy_path;  // the master playlist, also when an MP4 copy exists
  std::uint64_t size_bytes;
  std::uint64_t last_used;
  std::vector<std::string> project_ids;
};
shell::Json encode(const CacheEntryView& view);

// The cache commands.
std::vector<CacheEntryView> proxy_list_cache(ProxyCache& cache);  // most recently used first
std::uint64_t proxy_get_cache_size_limit(ProxyCache& cache);      // 0 when the lock is broken
Result<Nothing> proxy_set_cache_size_limit(ProxyCache& cache, std::uint64_t bytes);

}  // namespace velmiran

/*
 * Keeps the index of cached proxies in memory and mirrors it to "index.json" in the cache root.
 * proxy_cache_load builds the ProxyCache; later changes are made under cache.lock and the whole
 * index is saved before the lock is released, so saves cannot overtake each other. The file-local
 * helpers that take a ProxyCache do not lock and expect the caller to hold it. Stored file names
 * come from disk, so entry_folder and is_plain_name check their shape before a path is used for
 * deletion. proxy_cache_lookup validates entries as they are used, while proxy_cache_enforce_limit
 * and sweep_orphans reclaim space.
 */
#include "proxy/cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include "ffmpeg/probe.hpp"
#include "ffmpeg/tool_run.hpp"
#include "log/file.hpp"
#include "log/utf8.hpp"
#include "platform/join_text.hpp"
#include "platform/system_error_text.hpp"
#include "proxy/files.hpp"
#include "proxy/job_output.hpp"
#include "shell/decode.hpp"
#include "shell/json.hpp"

namespace shell {

// The values fill CacheEntry by position, so their order must match its fields; swapping two
// neighbours of the same type would still compile. A missing duration becomes 0, which check_entry
// takes as not yet measured.
template <>
struct Decoder<velmiran::CacheEntry> {
  static velmiran::CacheEntry decode(const Json& value) {
    const RecordReader record(value, "CacheEntry");
    return {record.required<std::string>("proxy_filename"),
            record.required<std::string>("source_path"),
            record.required<std::uint64_t>("source_mtime"),
            record.required<std::uint64_t>("source_size"),
            record.required<std::uint64_t>("last_used"),
            record.required<std::uint64_t>("size_bytes"),
            record.required<std::vector<std::string>>("project_ids"),
            record.optional<double>("proxy_duration_sec").value_or(0.0),
            record.optional<std::string>("mp4_filename")};
  }
};

// An entry that fails to decode fails the whole index, as nothing is caught here;
// parse_cache_index turns that into an empty answer.
template <>
struct Decoder<velmiran::CacheIndex> {
  static velmiran::CacheIndex decode(const Json& value) {
    const RecordReader record(value, "CacheIndex");
    velmiran::CacheIndex index;
    index.version = record.required<std::uint32_t>("version");
    const auto entries = record.required<Json>("entries");
    if (!entries.is_object()) wrong_type(entries, "a map");
    for (const auto& [key, entry] : entries.items()) {
      index.entries.emplace(key, shell::decode<velmiran::CacheEntry>(entry));
    }
    index.size_limit_bytes = record.required<std::uint64_t>("size_limit_bytes");
    return index;
  }
};

}  // namespace shell

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using shell::Json;

constexpr std::string_view index_name = "index.json";
constexpr std::string_view share_prefix = "share-";

// The key names must match those read by Decoder<CacheEntry>, or a saved index could not be loaded
// again. An absent MP4 name is written as null.
Json entry_json(const CacheEntry& entry) {
  return Json{{"proxy_filename", entry.proxy_filename},
              {"source_path", entry.source_path},
              {"source_mtime", entry.source_mtime},
              {"source_size", entry.source_size},
              {"last_used", entry.last_used},
              {"size_bytes", entry.size_bytes},
              {"project_ids", entry.project_ids},
              {"proxy_duration_sec", entry.proxy_duration_sec},
              {"mp4_filename", entry.mp4_filename ? Json(*entry.mp4_filename) : Json(nullptr)}};
}

// Accepts a single path component, so that joining it to the root cannot climb out of it or reach
// a deeper level.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// Deletes what an entry owns: its key folder for a playlist entry, or the single file of an old
// single-file entry lying directly in the root. Anything else is left alone. Failures ignored.
void remove_entry_files(const fs::path& root, const CacheEntry& entry) {
  std::error_code ignored;
  if (fs::path(entry.proxy_filename).extension() == ".m3u8") {
    const auto folder = entry_folder(root, entry.proxy_filename);
    // The status is taken without following links, so a link in place of the key folder is not
    // deleted.
    if (folder && fs::is_directory(fs::symlink_status(*folder, ignored))) {
      fs::remove_all(*folder, ignored);
    }
    return;
  }
  const auto& name = entry.proxy_filename;
  // The prefix test protects the index and its companions, such as "index.json.tmp" and
  // "index.json.broken-" files, from an entry naming one of them.
  if (!is_plain_name(name) || name.starts_with(index_name)) return;
  if (fs::is_regular_file(fs::symlink_status(root / name, ignored)))
    fs::remove(root / name, ignored);
}

// Whether lookups may use the entry's stored path: a key folder's playlist, or an old
// single-file proxy directly in the root.
bool has_safe_location(const fs::path& root, const CacheEntry& entry) {
  // "k/output_video.m3u8" passes, while a bare "x.m3u8" in the root does not, because a playlist
  // must have its own folder.
  if (fs::path(entry.proxy_filename).extension() == ".m3u8") {
    return entry_folder(root, entry.proxy_filename).has_value();
  }
  return is_plain_name(entry.proxy_filename);
}

// Used where the change in memory stands even if the disk write fails; the next successful save
// writes the full index anyway.
void save_ignoring_failure(const ProxyCache& cache) {
  [[maybe_unused]] auto saved = proxy_cache_save(cache.root, cache.index);
}

// Removes the entry from the index (under the caller's lock) and deletes what it owned.
void evict(ProxyCache& cache, const std::string& key) {
  const auto found = cache.index.entries.find(key);
  if (found == cache.index.entries.end()) return;
  // The entry is moved out first because erasing destroys it, and its file name is still needed
  // for the deletion. Saving is left to the caller, so several evictions can share one write.
  const auto entry = std::move(found->second);
  cache.index.entries.erase(found);
  remove_entry_files(cache.root, entry);
}

// A missing or unreadable file gives an empty index. Only content that does not parse gives
// nullopt, after the file has been set aside under a name ending in the current time, so that the
// next save does not overwrite it.
std::optional<CacheIndex> read_index(const fs::path& root) {
  const auto path = root / index_name;
  std::error_code error;
  if (!fs::exists(path, error)) return CacheIndex{};
  const auto text = read_file_text(path);
  if (!text) return CacheIndex{};
  auto index = parse_cache_index(*text);
  if (!index) {
    fs::rename(path, root / ("index.json.broken-" + std::to_string(unix_now_secs())), error);
  }
  return index;
}

// Second locked phase of a lookup: the source check and the duration check of old entries.
// Answers the folder to delete after unlocking when the entry was dropped.
struct Verdict {
  bool usable = false;
  std::optional<fs::path> doomed_folder;
  std::optional<std::string> mp4_filename;
};

Verdict check_entry(ProxyCache& cache, const std::string& key, CacheEntry& entry,
                    double expected_duration_sec) {
  // Computed before any drop, because erasing the entry ends the life of the reference that it is
  // read from.
  const auto folder = entry_folder(cache.root, entry.proxy_filename);
  const auto drop = [&] {
    cache.index.entries.erase(key);
    save_ignoring_failure(cache);
    return Verdict{false, folder, std::nullopt};
  };
  // A source that cannot be examined, for instance on an unmounted disk, does not invalidate the
  // entry; only a differing time or size does.
  if (const auto now = file_identity(entry.source_path)) {
    if (now->mtime != entry.source_mtime || now->size != entry.source_size) {
      log::warn(proxy_log_target, join_text("[proxy] cache invalidate (source changed): ", key,
                                            " mtime ", entry.source_mtime, "→", now->mtime,
                                            " size ", entry.source_size, "→", now->size));
      return drop();
    }
  }
  // Runs for entries without a known duration, when the caller knows the source's length. With 100
  // s expected, 90 s measured is dropped and 96 s is kept.
  if (entry.proxy_duration_sec <= 0 && expected_duration_sec > 0) {
    const double measured = folder ? playlist_duration_sec(*folder / "output_video.m3u8") : 0.0;
    if (is_truncated(measured, expected_duration_sec)) {
      log::warn(proxy_log_target, "[proxy] cache invalidate (truncated legacy entry): " + key +
                                      " proxy " + one_decimal(measured) + "s vs source " +
                                      one_decimal(expected_duration_sec) + "s");
      return drop();
    }
    // Stored so that later lookups skip reading the playlist. A measured 0 that passes, possible
    // for sources of up to 2 s, is measured again next time.
    entry.proxy_duration_sec = measured;
  }
  save_ignoring_failure(cache);
  return Verdict{true, std::nullopt, entry.mp4_filename};
}

}  // namespace

// proxy_cache_save uses the default indent, while the index migration passes -1 to get everything
// on one line.
std::string cache_index_text(const CacheIndex& index, int indent) {
  Json entries = Json::object();
  for (const auto& [key, entry] : index.entries) entries[key] = entry_json(entry);
  return Json{{"version", index.version},
              {"entries", entries},
              {"size_limit_bytes", index.size_limit_bytes}}
      .dump(indent);
}

// Malformed JSON and well-formed JSON of the wrong shape both end as nullopt, so callers need no
// exception handling of their own.
std::optional<CacheIndex> parse_cache_index(std::string_view text) {
  try {
    const auto json = shell::parse_json(text);
    if (!json.is_discarded()) return shell::decode<CacheIndex>(json);
  } catch (const shell::DecodeError&) {
  } catch (const Json::exception&) {
  }
  return std::nullopt;
}

std::shared_ptr<ProxyCache> proxy_cache_load(const fs::path& root) {
  std::error_code ignored;
  fs::create_directories(root, ignored);
  // The cache is not shared with anyone until it is returned, so the changes below are made
  // without the lock.
  auto cache = std::make_shared<ProxyCache>(root);
  cache->index = read_index(root).value_or(CacheIndex{});
  // Keys are copied first, since evict erases from the entries being walked.
  std::vector<std::string> legacy;
  for (const auto& [key, entry] : cache->index.entries) {
    if (is_legacy_proxy_entry(entry)) legacy.push_back(key);
  }
  if (legacy.empty()) return cache;
  for (const auto& key : legacy) evict(*cache, key);
  save_ignoring_failure(*cache);
  log::warn(proxy_log_target, join_text("[proxy] migrated cache: dropped ", legacy.size(),
                                        " legacy single-playlist entries"));
  return cache;
}

// Writes the whole index to a temporary file in the same folder and puts it in place of the old
// one. Callers sharing the cache must hold its lock, as the temporary name is fixed.
Result<Nothing> proxy_cache_save(const fs::path& root, const CacheIndex& index) {
  if (auto failure =
          replace_file(root / index_name, root / "index.json.tmp", cache_index_text(index))) {
    return CommandError(failure->cause);
  }
  return Nothing{};
}

// Works in two locked phases: the first checks the location and marks the entry as used, the
// second checks source and duration through check_entry. Each phase searches for the key again,
// because another thread may have removed it in between. nullopt means that the proxy has to be
// made anew.
std::optional<fs::path> proxy_cache_lookup(ProxyCache& cache, const std::string& key,
                                           double expected_duration_sec) {
  fs::path proxy_path;
  {
    std::lock_guard lock(cache.lock);
    const auto found = cache.index.entries.find(key);
    if (found == cache.index.entries.end()) return std::nullopt;
    const auto& entry = found->second;
    // The entry is erased without deleting files, since its stored name gives no location that may
    // be touched.
    if (!has_safe_location(cache.root, entry)) {
      cache.index.entries.erase(found);
      save_ignoring_failure(cache);
      return std::nullopt;
    }
    proxy_path = cache.root / entry.proxy_filename;
    std::error_code missing;
    // A missing proxy file is a miss, but the entry stays in the index.
    if (!fs::exists(proxy_path, missing)) return std::nullopt;
    // Old single-file proxies are no longer served: the file and its entry go, and the caller sees
    // a miss.
    if (proxy_path.extension() != ".m3u8") {
      evict(cache, key);
      save_ignoring_failure(cache);
      return std::nullopt;
    }
    found->second.last_used = unix_now_secs();
    save_ignoring_failure(cache);
  }
  Verdict verdict;
  {
    std::lock_guard lock(cache.lock);
    const auto found = cache.index.entries.find(key);
    if (found == cache.index.entries.end()) return std::nullopt;
    verdict = check_entry(cache, key, found->second, expected_duration_sec);
  }
  std::error_code ignored;
  // Deleting a folder can take long, so it happens after the lock is released; the entry has
  // already left the index by then.
  if (verdict.doomed_folder) fs::remove_all(*verdict.doomed_folder, ignored);
  if (!verdict.usable) return std::nullopt;
  // The MP4 is preferred when it is present; if it has gone, the playlist still answers the
  // lookup.
  if (verdict.mp4_filename && fs::exists(cache.root / *verdict.mp4_filename, ignored)) {
    return cache.root / *verdict.mp4_filename;
  }
  return proxy_path;
}

// An entry already under this key is replaced without deleting its files. If the save fails, the
// new entry remains in memory and the error is returned.
Result<Nothing> proxy_cache_record(ProxyCache& cache, const std::string& key, CacheEntry entry) {
  std::lock_guard lock(cache.lock);
  cache.index.entries.insert_or_assign(key, std::move(entry));
  return proxy_cache_save(cache.root, cache.index);
}

// An unknown key is not an error: nothing is evicted and the index is just saved again.
Result<Nothing> proxy_cache_invalidate(ProxyCache& cache, const std::string& key) {
  std::lock_guard lock(cache.lock);
  evict(cache, key);
  return proxy_cache_save(cache.root, cache.index);
}

Result<Nothing> proxy_cache_set_limit(ProxyCache& cache, std::uint64_t bytes) {
  std::lock_guard lock(cache.lock);
  cache.index.size_limit_bytes = bytes;
  return proxy_cache_save(cache.root, cache.index);
}

// Evicts the least recently used entries until the recorded sizes fit the limit and answers their
// keys. With a limit of 100 and sizes 60, 50 and 30 from oldest to newest, dropping the 60 leaves
// 80 and ends the loop. Protected entries count in the total but are not evicted, so the cache may
// stay above the limit.
Result<std::vector<std::string>> proxy_cache_enforce_limit(
    ProxyCache& cache, const std::vector<std::string>& protected_keys) {
  std::lock_guard lock(cache.lock);
  std::uint64_t total = 0;
  for (const auto& [key, entry] : cache.index.entries) total += entry.size_bytes;
  if (total <= cache.index.size_limit_bytes) return std::vector<std::string>{};

  // Holds copies, because evict removes the entries that references would point into.
  struct Candidate {
    std::string key;
    std::uint64_t last_used;
    std::uint64_t size_bytes;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, entry] : cache.index.entries) {
    if (std::find(protected_keys.begin(), protected_keys.end(), key) != protected_keys.end()) {
      continue;
    }
    candidates.push_back({key, entry.last_used, entry.size_bytes});
  }
  // Oldest first; the stable sort leaves entries with equal times in index order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.last_used < b.last_used; });
  std::vector<std::string> evicted;
  for (const auto& candidate : candidates) {
    if (total <= cache.index.size_limit_bytes) break;
    evict(cache, candidate.key);
    evicted.push_back(candidate.key);
    // The subtraction is capped so that the unsigned total cannot wrap below zero.
    total -= std::min(total, candidate.size_bytes);
  }
  // If this fails, the evicted files are already gone and the caller gets the error instead of the
  // keys.
  auto saved = proxy_cache_save(cache.root, cache.index);
  if (!saved.ok()) return saved.error();
  return evicted;
}

// Answers a copy, so callers can walk the entries without holding the lock.
std::vector<std::pair<std::string, CacheEntry>> proxy_cache_entries(ProxyCache& cache) {
  std::lock_guard lock(cache.lock);
  return {cache.index.entries.begin(), cache.index.entries.end()};
}

// Removes only what entries own; folders that the index does not know are left to sweep_orphans.
Result<Nothing> proxy_purge_all(ProxyCache& cache) {
  std::lock_guard lock(cache.lock);
  for (const auto& [key, entry] : cache.index.entries) remove_entry_files(cache.root, entry);
  cache.index.entries.clear();
  return proxy_cache_save(cache.root, cache.index);
}

// Deletes folders in the root whose name is not an index key. The keys are a snapshot and the lock
// is free during the deletions, so a folder being filled before proxy_cache_record counts as an
// orphan; the moment of the call matters. A root that cannot be listed gives 0.
Result<std::size_t> sweep_orphans(ProxyCache& cache) {
  std::set<std::string> keys;
  for (const auto& [key, entry] : proxy_cache_entries(cache)) keys.insert(key);
  std::error_code error;
  fs::directory_iterator listing(cache.root, error);
  if (error) return std::size_t{0};
  std::size_t removed = 0;
  for (const auto& item : listing) {
    std::error_code unreadable;
    if (!fs::is_directory(item.symlink_status(unreadable)) || unreadable) continue;
    const auto name = item.path().filename().string();
    // Names that are not valid UTF-8 and "share-" folders are skipped, even though they match no
    // key.
    if (log::decode_utf8_lossy(name) != name || keys.contains(name) ||
        name.starts_with(share_prefix)) {
      continue;
    }
    std::error_code failure;
    fs::remove_all(item.path(), failure);
    if (failure) {
      log::warn(proxy_log_target, "[proxy] sweep_orphans: failed to remove " +
                                      item.path().string() + ": " + failure.message());
    } else {
      ++removed;
    }
  }
  return removed;
}

// The allowance is 5% of the source but at least 2 s, the two being equal at 40 s. A 10 s source
// may lose 2 s, a 200 s one 10 s; an unknown source length of 0 is never truncated.
bool is_truncated(double out, double source) {
  return source > 0 && source > out + std::max(0.05 * source, 2.0);
}

// Matches "k/index.m3u8" but not a bare "index.m3u8", as the slash is part of the 11 characters.
bool is_legacy_proxy_entry(const CacheEntry& entry) {
  return entry.proxy_filename.size() >= 11 && entry.proxy_filename.ends_with("/index.m3u8");
}

// Accepts exactly "folder/file", so the answer is a direct child of the root. "a/b/c.m3u8",
// "../x.m3u8" and names under a "share-" folder give nullopt, and callers then have nothing to
// delete.
std::optional<fs::path> entry_folder(const fs::path& root, std::string_view proxy_filename) {
  const auto slash = proxy_filename.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto name = proxy_filename.substr(0, slash);
  const auto file = proxy_filename.substr(slash + 1);
  if (!is_plain_name(name) || !is_plain_name(file) || name.starts_with(share_prefix)) {
    return std::nullopt;
  }
  return root / name;
}

// Adds up the segment lengths: "#EXTINF:4.0," and "#EXTINF:2.5," give 6.5. Values that do not
// parse are skipped. An unreadable playlist gives 0, which check_entry treats as truncated for
// sources longer than 2 s.
double playlist_duration_sec(const fs::path& playlist) {
  const auto text = read_file_text(playlist);
  if (!text) return 0;
  constexpr std::string_view tag = "#EXTINF:";
  double total = 0;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(tag)) continue;
    auto value = std::string_view(line).substr(tag.size());
    // Without a comma, find answers npos and the whole rest of the line is taken as the value.
    value = trim_white_space(value.substr(0, value.find(',')));
    if (const auto seconds = parse_decimal(value)) total += *seconds;
  }
  return total;
}

// Counts regular files directly in the folder, without subfolders or links. Files whose size
// cannot be read add nothing.
std::uint64_t dir_size_bytes(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return 0;
  std::uint64_t total = 0;
  for (const auto& item : listing) {
    std::error_code unreadable;
    if (!fs::is_regular_file(item.symlink_status(unreadable))) continue;
    const auto size = item.file_size(unreadable);
    if (!unreadable) total += size;
  }
  return total;
}

std::uint64_t unix_now_secs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// stat follows links, so this describes the target. Times are whole seconds, with those before
// 1970 set to 0, and check_entry compares them for equality with the recorded ones.
std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_mtime > 0 ? static_cast<std::uint64_t>(info.st_mtime) : 0,
                      static_cast<std::uint64_t>(info.st_size)};
}

shell::Json encode(const CacheEntryView& view) {
  return Json{{"sourceKey", view.source_key}, {"sourcePath", view.source_path},
              {"proxyPath", view.proxy_path}, {"sizeBytes", view.size_bytes},
              {"lastUsed", view.last_used},   {"projectIds", view.project_ids}};
}

// Sorts a copied list with the most recently used first, the reverse of the eviction order.
std::vector<CacheEntryView> proxy_list_cache(ProxyCache& cache) {
  std::vector<CacheEntryView> rows;
  for (auto& [key, entry] : proxy_cache_entries(cache)) {
    rows.push_back({key, entry.source_path, path_text(cache.root / entry.proxy_filename),
                    entry.size_bytes, entry.last_used, entry.project_ids});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.last_used > b.last_used; });
  return rows;
}

std::uint64_t proxy_get_cache_size_limit(ProxyCache& cache) {
  std::lock_guard lock(cache.lock);
  return cache.index.size_limit_bytes;
}

Result<Nothing> proxy_set_cache_size_limit(ProxyCache& cache, std::uint64_t bytes) {
  // The two steps take the lock one after the other, so another thread may act between them.
  auto set = proxy_cache_set_limit(cache, bytes);
  if (!set.ok()) return set;
  // The new limit is already saved, so a failed eviction is not reported as a failure to set it.
  // No key is protected here.
  [[maybe_unused]] auto evicted = proxy_cache_enforce_limit(cache, {});
  return Nothing{};
}

}  // namespace velmiran

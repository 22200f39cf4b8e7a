/*
 * Deletes local separation assets in two ways. At start-up a detached thread removes the model,
 * engine and runtime folders whole and logs each result, while a process-wide latch makes
 * await_purge block until it is done. On demand, cleanup_orphans sweeps the same three places but
 * spares the kept names and the pinned runtime build. Symbolic links met while listing a folder
 * are not followed, neither for measuring nor for sweeping.
 */
#include "separation/local/purge.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "log/file.hpp"
#include "log/utf8.hpp"
#include "separation/local/folders.hpp"

namespace velmiran {
namespace local_sep {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "velmiran_lib::local_separation::purge";

// Set while the start-up purge runs; the local separation commands wait for it to end.
class PurgeLatch {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  void finish() {
    {
      // The lock is released before notifying, so a woken waiter does not run straight into a
      // mutex still held here.
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    ended_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and lets a caller through at once when no purge is
    // running.
    ended_.wait(lock, [this] { return !running_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
};

PurgeLatch& purge_latch() {
  static PurgeLatch latch;
  return latch;
}

bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code error;
  // is_directory follows links, so a link to a folder passes the first test and is excluded by the
  // second. An entry that cannot be examined counts as no folder.
  return entry.is_directory(error) && !entry.is_symlink(error);
}

// Keep-lists hold text while folder names may be arbitrary bytes, so names are decoded before they
// are compared.
std::string lossy_name(const fs::path& path) {
  return log::decode_utf8_lossy(path.filename().string());
}

std::string gigabytes(std::uint64_t bytes) {
  char text[64];
  // Decimal gigabytes: 1073741824 bytes print as "1.07", and anything under 5 MB as "0.00".
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e9);
  return text;
}

void log_outcome(const PurgeOutcome& outcome) {
  for (const auto& [path, size] : outcome.removed) {
    log::info(log_target,
              "[local-sep] purge: " + path.string() + " supprimé (" + gigabytes(size) + " Go)");
  }
  for (const auto& failure : outcome.failures) {
    log::warn(log_target, "[local-sep] purge: échec " + failure);
  }
}

}  // namespace

void await_purge() {
  purge_latch().wait();
}

std::uint64_t folder_size_recursive(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  // A listing error ends the loop and the total so far is returned; a folder that cannot be opened
  // counts as 0.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code item_error;
    if (is_real_folder(*entry)) {
      total += folder_size_recursive(entry->path());
    } else if (entry->is_symlink(item_error)) {
      // lstat measures the link itself, so a link to "libfoo.so.1" adds 11 bytes. The link test
      // must precede file_size, which would follow it.
      struct stat link {};
      if (::lstat(entry->path().c_str(), &link) == 0)
        total += static_cast<std::uint64_t>(link.st_size);
    } else if (const auto size = entry->file_size(item_error); !item_error) {
      total += size;
    }
  }
  return total;
}

PurgeOutcome purge_local_separation_dirs(const fs::path& runtime_dir) {
  PurgeOutcome outcome;
  for (const auto& relative :
       {fs::path("models") / "separation", fs::path("engines"), fs::path("separator-py")}) {
    const auto folder = runtime_dir / relative;
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    // Measured before the removal, since afterwards nothing is left to measure.
    const auto size = folder_size_recursive(folder);
    fs::remove_all(folder, error);
    // A failure is recorded and the next folder is still tried; part of this one may already be
    // gone.
    if (error) {
      outcome.failures.push_back(folder.string() + ": " + error.message());
    } else {
      outcome.removed.emplace_back(folder, size);
    }
  }
  std::error_code ignored;
  if (fs::is_directory(runtime_dir / "models", ignored))
    fs::remove(runtime_dir / "models", ignored);
  return outcome;
}

// With "a" kept, a folder holding the sub-folders "a", "b" and "c" and one plain file gives 2.
Result<std::uint32_t> local_sep_gc(const fs::path& folder, const std::vector<std::string>& keep) {
  std::error_code error;
  if (!fs::exists(fs::status(folder, error))) return 0u;
  if (keep.empty()) {
    std::fputs("[local-sep] gc: empty keep-list — refusing to delete\n", stderr);
    return 0u;
  }
  const std::set<std::string> kept(keep.begin(), keep.end());
  fs::directory_iterator entry(folder, error);
  if (error) return "readdir: " + error.message();
  std::uint32_t count = 0;
  for (fs::directory_iterator end; entry != end;) {
    if (is_real_folder(*entry) && !kept.contains(lossy_name(entry->path()))) {
      std::error_code ignored;
      fs::remove_all(entry->path(), ignored);
      ++count;
    }
    entry.increment(error);
    // An error here discards the count, though the folders removed so far stay removed.
    if (error) return "entry: " + error.message();
  }
  return count;
}

// The sweeps run in order and the first error ends the command, leaving the later places
// untouched. With 2 models, no engine and 1 old build removed, the result is 3.
Result<std::uint32_t> cleanup_orphans(const fs::path& data, const std::vector<std::string>& keep) {
  auto models_dir = separation_models_dir(data);
  if (!models_dir.ok()) return models_dir.error();
  auto models = local_sep_gc(models_dir.value(), keep);
  if (!models.ok()) return models;
  auto root = runtime_root_dir(data);
  if (!root.ok()) return root.error();
  auto engines = local_sep_gc(root.value() / "engines", keep);
  if (!engines.ok()) return engines;
  std::uint32_t builds = 0;
  std::error_code error;
  // A missing or unreadable "separator-py" ends the loop without an error and adds just what was
  // counted before.
  for (fs::directory_iterator entry(root.value() / "separator-py", error), end;
       !error && entry != end; entry.increment(error)) {
    if (!is_real_folder(*entry) || entry->path().filename() == pinned_runtime_tag) continue;
    std::error_code ignored;
    fs::remove_all(entry->path(), ignored);
    ++builds;
  }
  return models.value() + engines.value() + builds;
}

}  // namespace local_sep

void purge_local_separation(shell::App& app) {
  const auto runtime_dir = app.paths().data / "runtime";
  std::error_code error;
  if (!std::filesystem::is_directory(runtime_dir, error)) return;
  // Set on the calling thread before the purge thread exists, so a command that waits after this
  // function returns cannot slip past the purge.
  local_sep::purge_latch().start();
  try {
    // The path is captured by copy because the detached thread outlives this call.
    std::thread([runtime_dir] {
      // Linux allows 15 characters in a thread name, and this one uses them all.
      pthread_setname_np(pthread_self(), "local-sep-purge");
      local_sep::log_outcome(local_sep::purge_local_separation_dirs(runtime_dir));
      local_sep::purge_latch().finish();
    }).detach();
  } catch (const std::system_error& failure) {
    // No thread will call finish in this case, and without it every waiter would block for good.
    local_sep::purge_latch().finish();
    log::warn(local_sep::log_target,
              std::string("[local-sep] purge: thread non démarré: ") + failure.what());
  }
}

}  // namespace velmiran

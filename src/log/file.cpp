/*
 * Filters log lines by target and level and appends them to a file that is rotated by size.
 * `open_log_file` installs a `LogFile` as the process-wide target. `write` copies the shared
 * pointer under that target's mutex, then formats and appends without it, so a replaced file lives
 * until its last writer is done. `LogFile` has a mutex of its own to keep lines whole, and until a
 * file is installed lines are dropped.
 */
#include "log/file.hpp"

#include <array>
#include <cerrno>
#include <chrono>

namespace velmiran::log {
namespace {

constexpr Level default_level = Level::info;

struct TargetLevel {
  std::string_view target;
  Level level;
};

// The first matching entry wins, so a narrower module would have to stand before the one that
// contains it.
constexpr std::array target_levels{
    TargetLevel{"velmiran::http", Level::warn},
    TargetLevel{"velmiran::http_server", Level::warn},
    TargetLevel{"velmiran::http_fetch", Level::warn},
    TargetLevel{"velmiran::cookies", Level::warn},
    TargetLevel{"velmiran::tls", Level::warn},
    TargetLevel{"velmiran::sql", Level::warn},
    TargetLevel{"velmiran::updater", Level::info},
};

// Matches whole path segments: "velmiran::http::client" is within "velmiran::http", but
// "velmiran::http_server" is not and so needs its own entry.
bool within(std::string_view target, std::string_view module) {
  return target == module ||
         (target.starts_with(module) && target.substr(module.size()).starts_with("::"));
}

Level minimum_level(std::string_view target) {
  for (const auto& entry : target_levels) {
    if (within(target, entry.target)) return entry.level;
  }
  return default_level;
}

// The current file target, swapped whole by `open_log_file`; writers keep their copy alive.
struct Target {
  std::mutex mutex;
  std::shared_ptr<LogFile> file;
};

Target& target() {
  static Target instance;
  return instance;
}

}  // namespace

LogFile::LogFile(std::filesystem::path folder, Rotation rotation)
    : folder_(std::move(folder)), rotation_(rotation) {
  std::filesystem::create_directories(folder_);
  if (const int error = open()) {
    throw std::filesystem::filesystem_error("cannot open the log file", rotated_path(0),
                                            std::error_code(error, std::generic_category()));
  }
}

void LogFile::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  // The extra byte is the line break.
  const auto bytes = line.size() + 1;
  // With a limit of 100 and 90 bytes written, a line of 9 characters still fits and one of 10
  // rotates first. An empty file is not rotated, so a line longer than the limit is written whole.
  if (file_ && size_ > 0 && size_ + bytes > rotation_.max_bytes) rotate();
  // Tries again after a failed open, at each append; a line that arrives while the file cannot be
  // opened is dropped.
  if (!file_) open();
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fputc('\n', file_.get());
  std::fflush(file_.get());
  size_ += bytes;
}

std::filesystem::path LogFile::rotated_path(int index) const {
  if (index == 0) return folder_ / log_file_name;
  return folder_ / ("velmiran." + std::to_string(index) + ".log");
}

// "e": the descriptor is close-on-exec, so child processes never hold the log open. Returns the
// system error number of a failed open, else 0.
int LogFile::open() {
  file_.reset(std::fopen(rotated_path(0).c_str(), "ae"));
  if (!file_) return errno;
  std::error_code error;
  // Appending continues an existing file, so what earlier runs wrote counts towards the limit.
  const auto size = std::filesystem::file_size(rotated_path(0), error);
  size_ = error ? 0 : size;
  return 0;
}

// Each rename replaces the next older file; the oldest kept one is thereby dropped.
void LogFile::rotate() {
  file_.reset();
  std::error_code ignored;
  // Goes from the oldest down, so that each file has moved before its name is reused: with 2 kept,
  // 1 becomes 2, then 0 becomes 1. Missing files are normal at first, hence the ignored errors.
  for (int index = rotation_.kept; index > 0; --index) {
    std::filesystem::rename(rotated_path(index - 1), rotated_path(index), ignored);
  }
  open();
}

void open_log_file(const std::filesystem::path& folder, Rotation rotation) {
  // Built before the lock is taken: if the constructor throws, the current file stays in place.
  auto file = std::make_shared<LogFile>(folder, rotation);
  std::lock_guard lock(target().mutex);
  target().file = std::move(file);
}

bool has_log_file() {
  std::lock_guard lock(target().mutex);
  return target().file != nullptr;
}

bool enabled(Level level, std::string_view target) {
  // Relies on the `Level` values rising with severity.
  return level >= minimum_level(target);
}

void write(Level level, std::string_view target_name, std::string_view message) {
  // Comes first, so a filtered line costs neither the lock nor the formatting.
  if (!enabled(level, target_name)) return;
  std::shared_ptr<LogFile> file;
  {
    std::lock_guard lock(target().mutex);
    file = target().file;
  }
  if (!file) return;
  file->append(format_log_line({level, target_name, message, std::chrono::system_clock::now()}));
}

}  // namespace velmiran::log

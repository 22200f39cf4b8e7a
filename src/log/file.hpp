#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/record.hpp"

// The program's one log file, "velmiran.log" in the app log folder, and the API every module
// logs through:
//
//   velmiran::log::info("velmiran::proxy", "remux terminé");
//
// Records below information are dropped, except where a target has its own level below. The
// targets of our networking and database layers are capped at warnings (a cap applies to the
// target and to every "<target>::…" below it):
//   "velmiran::http"         HTTP client (downloads, uploads, cloud calls, relay upstream)
//   "velmiran::http_server"  loopback servers (media server, relay, browser bridge)
//   "velmiran::http_fetch"   the page's HTTP fetch plug-in
//   "velmiran::cookies"      cookie store of the HTTP client
//   "velmiran::tls"          TLS and certificate verification
//   "velmiran::sql"          SQLite access and migrations
// and "velmiran::updater" logs from information up.
//
// Nothing here ever writes to standard output or standard error: those streams are captured
// into this same log, and a logger writing to them would feed itself.
namespace velmiran::log {

// Rotation: once a line would take the file past `max_bytes`, "velmiran.log" becomes
// "velmiran.1.log" (which becomes "velmiran.2.log", and so on); `kept` (at least 1) rotated
// files remain.
struct Rotation {
  std::uintmax_t max_bytes = 5'000'000;
  int kept = 2;
};

inline constexpr std::string_view log_file_name = "velmiran.log";

// The file target: appends whole lines, rotates, and serialises writers from any thread.
// A failed write or rotation loses that line only; nothing is reported anywhere.
class LogFile {
 public:
  // Creates `folder` when missing and opens its "velmiran.log" for appending. Throws
  // std::filesystem::filesystem_error when the folder or the file cannot be made.
  explicit LogFile(std::filesystem::path folder, Rotation rotation = {});

  // Appends `line` and a "\n".
  void append(std::string_view line);

 private:
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::filesystem::path rotated_path(int index) const;
  int open();
  void rotate();

  const std::filesystem::path folder_;
  const Rotation rotation_;
  std::mutex mutex_;  // guards the members below
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::uintmax_t size_ = 0;
};

// Makes `folder`'s log file the target of every record from now on (the log plug-in calls it
// at start-up). Records written before any file is open are dropped. Throws like LogFile.
void open_log_file(const std::filesystem::path& folder, Rotation rotation = {});

// Whether a log file receives the records (once `open_log_file` has succeeded).
bool has_log_file();

// Whether a record of `level` for `target` is written.
bool enabled(Level level, std::string_view target);

// Formats and writes one record, when its level passes. Any thread.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  write(Level::error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::debug, target, message);
}
inline void trace(std::string_view target, std::string_view message) {
  write(Level::trace, target, message);
}

}  // namespace velmiran::log

#pragma once

// Temporary folders and log-file reading for the log tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "log/file.hpp"
#include "support/temp_dir.hpp"

namespace log_test {

using TempDir = testing_support::TempDir;

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::istringstream in(read_file(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line of the log file, split into its fields.
struct LogLine {
  std::string time;
  std::string level;
  std::string target;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

inline std::optional<LogLine> parse_log_line(const std::string& line) {
  static const std::regex shape(R"(^\[([^\]]*)\]\[([A-Z]+)\]\[([^\]]*)\] (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, shape)) return std::nullopt;
  return LogLine{match[1], match[2], match[3], match[4]};
}

// The level, target and message of every line of `file` (the time left out).
inline std::vector<LogLine> logged(const std::filesystem::path& file) {
  std::vector<LogLine> records;
  for (const auto& line : read_lines(file)) {
    auto record = parse_log_line(line);
    if (!record) throw std::runtime_error("not a log line: " + line);
    record->time.clear();
    records.push_back(*record);
  }
  return records;
}

// Sends every record from its creation on to a log file of its own, read back by `records` and
// `messages`. The log target is the process's: one at a time.
class CapturedLog {
 public:
  CapturedLog() { velmiran::log::open_log_file(folder_.path()); }

  std::vector<LogLine> records() const {
    return logged(folder_.path() / velmiran::log::log_file_name);
  }

  // The messages of `target`, each followed by "\n".
  std::string messages(std::string_view target) const {
    std::string text;
    for (const auto& record : records()) {
      if (record.target == target) text += record.message + "\n";
    }
    return text;
  }

 private:
  TempDir folder_;
};

}  // namespace log_test

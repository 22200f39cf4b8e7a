#pragma once

// Whole-file reads and writes for fixtures.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// Writes `bytes` to `path`, its folders created.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support

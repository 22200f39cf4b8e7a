#pragma once

// The scriptable stand-in for ffmpeg and ffprobe (testing/fake_ffmpeg/ffmpeg), copied into a
// fresh folder per use so that each test has its own scenario and call log.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class FakeFfmpeg {
 public:
  explicit FakeFfmpeg(const std::string& scenario) {
    auto pattern =
        (std::filesystem::temp_directory_path() / "velmiran-fake-ffmpeg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    const std::filesystem::path script =
        std::filesystem::path(VELMIRAN_TEST_FIXTURES) / "../../testing/fake_ffmpeg/ffmpeg";
    std::filesystem::copy_file(script, ffmpeg());
    std::filesystem::copy_file(script, ffprobe());
    write("scenario", scenario + "\n");
  }
  ~FakeFfmpeg() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  FakeFfmpeg(const FakeFfmpeg&) = delete;
  FakeFfmpeg& operator=(const FakeFfmpeg&) = delete;

  std::filesystem::path ffmpeg() const { return folder_ / "ffmpeg"; }
  std::filesystem::path ffprobe() const { return folder_ / "ffprobe"; }

  // A file beside the fake: "probe.json", "packets.json".
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every call so far, oldest first: the tool's name, then its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream log(read("calls.log"));
    for (std::string line; std::getline(log, line);) {
      std::vector<std::string> call;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) call.push_back(field);
      calls.push_back(std::move(call));
    }
    return calls;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace testing_support

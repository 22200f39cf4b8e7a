#pragma once

// The loopback stand-in of the download host (testing/download_host), run for one test.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "shell/json.hpp"

namespace testing_support {

// What the host says of its archive, in the form of a manifest's file reference.
struct HostedFile {
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
};

class DownloadHost {
 public:
  static constexpr std::string_view archive_path = "/ffmpeg/ffmpeg-8.1.1-linux-x86_64.zip";

  // `mode`: "ok", "bad-digest", "cut", "no-length", "nested" or "refuse".
  explicit DownloadHost(const std::string& mode) {
    velmiran::platform::ChildOptions options{
        {"/usr/bin/python3", script().string(), "--mode", mode, "--lifetime", "120"}};
    options.on_stdout_line = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      if (origin_.empty()) origin_ = line;
      changed_.notify_all();
    };
    std::string error;
    host_ = velmiran::platform::ChildProcess::spawn(std::move(options), error);
    EXPECT_TRUE(host_) << error;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !origin_.empty(); });
    EXPECT_FALSE(origin_.empty()) << "the download host did not start";
  }

  const std::string& origin() const { return origin_; }
  std::string archive_url() const { return origin_ + std::string(archive_path); }

  // The host's description of its archive, read with python's own client.
  HostedFile described() const {
    std::string error;
    const auto url =
        origin_ + std::string(archive_path.substr(0, archive_path.size() - 4)) + ".json";
    const auto run = velmiran::platform::run_to_end(
        {"/usr/bin/python3", "-c",
         "import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1])"
         ".read().decode())",
         url},
        std::chrono::seconds(20), error);
    const auto json = shell::Json::parse(run.stdout_text);
    return {json.at("url"), json.at("sha256"), json.at("bytes")};
  }

 private:
  static std::filesystem::path script() {
    return std::filesystem::path(VELMIRAN_TEST_FIXTURES).parent_path().parent_path() / "testing" /
           "download_host" / "download_host.py";
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string origin_;  // guarded by `mutex_` until the constructor returns
  std::unique_ptr<velmiran::platform::ChildProcess> host_;
};

}  // namespace testing_support

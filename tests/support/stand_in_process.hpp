#pragma once

// A loopback stand-in from testing/ run as a python child for one test: it prints its origin
// ("http://127.0.0.1:<port>", or https) as its first line and ends after its lifetime.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"

namespace testing_support {

class StandInProcess {
 public:
  // `name`: the folder and script under testing/; `arguments`: the script's own.
  StandInProcess(const std::string& name, std::vector<std::string> arguments) {
    std::vector<std::string> command{"/usr/bin/python3", script(name).string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"--lifetime", "120"});
    velmiran::platform::ChildOptions options{std::move(command)};
    options.on_stdout_line = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      if (origin_.empty()) origin_ = line;
      changed_.notify_all();
    };
    std::string error;
    child_ = velmiran::platform::ChildProcess::spawn(std::move(options), error);
    EXPECT_TRUE(child_) << error;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !origin_.empty(); });
    EXPECT_FALSE(origin_.empty()) << "the stand-in " << name << " did not start";
  }

  const std::string& origin() const { return origin_; }

 private:
  static std::filesystem::path script(const std::string& name) {
    return std::filesystem::path(VELMIRAN_TEST_FIXTURES).parent_path().parent_path() / "testing" /
           name / (name + ".py");
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string origin_;  // guarded by `mutex_` until the constructor returns
  std::unique_ptr<velmiran::platform::ChildProcess> child_;
};

}  // namespace testing_support

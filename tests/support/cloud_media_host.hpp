#pragma once

// The loopback stand-in of the cloud's media hosting (testing/cloud_media_host), run for one
// test, serving the files of one folder.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "shell/json.hpp"

namespace testing_support {

class CloudMediaHost {
 public:
  explicit CloudMediaHost(const std::filesystem::path& media) {
    velmiran::platform::ChildOptions options{
        {"/usr/bin/python3", script().string(), "--media", media.string(), "--lifetime", "120"}};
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
    EXPECT_FALSE(origin_.empty()) << "the cloud media host did not start";
  }

  const std::string& origin() const { return origin_; }

  // The token the host accepts from now on.
  void accept_token(const std::string& token) { post("/_control/token", token); }

  // The next requests for `name` follow `steps` (a JSON array of the host's steps).
  void script(const std::string& name, const shell::Json& steps) {
    post("/_control/script", shell::Json{{"name", name}, {"steps", steps}}.dump());
  }

  // Every media request so far: {"name", "range", "authorized"}.
  shell::Json requests() {
    httplib::Client client(origin_);
    const auto answer = client.Get("/_control/requests");
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? shell::Json::parse(answer->body) : shell::Json::array();
  }

  // How many media requests named `name`.
  std::size_t requests_for(const std::string& name) {
    std::size_t count = 0;
    for (const auto& request : requests()) count += request.at("name") == name;
    return count;
  }

 private:
  void post(const std::string& path, const std::string& body) {
    httplib::Client client(origin_);
    const auto answer = client.Post(path, body, "application/octet-stream");
    EXPECT_TRUE(answer && answer->status == 204) << path;
  }

  static std::filesystem::path script() {
    return std::filesystem::path(VELMIRAN_TEST_FIXTURES).parent_path().parent_path() / "testing" /
           "cloud_media_host" / "cloud_media_host.py";
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string origin_;  // guarded by `mutex_` until the constructor returns
  std::unique_ptr<velmiran::platform::ChildProcess> host_;
};

}  // namespace testing_support

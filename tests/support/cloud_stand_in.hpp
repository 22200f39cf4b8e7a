#pragma once

// The loopback cloud stand-in (testing/cloud/server.mjs) run as a node child for one test, with
// its control API: users and tokens, failure injection, the request log.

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

class CloudStandIn {
 public:
  CloudStandIn() {
    const auto server = std::filesystem::path(VELMIRAN_TEST_FIXTURES).parent_path().parent_path() /
                        "testing" / "cloud" / "server.mjs";
    velmiran::platform::ChildOptions options{{"/usr/bin/node", server.string(), "--port", "0"}};
    options.on_stdout_line = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      constexpr std::string_view prefix = "cloud: ";
      if (origin_.empty() && line.starts_with(prefix)) origin_ = line.substr(prefix.size());
      changed_.notify_all();
    };
    std::string error;
    child_ = velmiran::platform::ChildProcess::spawn(std::move(options), error);
    EXPECT_TRUE(child_) << error;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !origin_.empty(); });
    EXPECT_FALSE(origin_.empty()) << "the cloud stand-in did not start";
  }

  const std::string& origin() const { return origin_; }

  // A control call; the answer's JSON (null when empty). Fails the test on a non-2xx answer.
  shell::Json control(const std::string& method, const std::string& route,
                      const shell::Json& body = nullptr) {
    httplib::Client client(origin_);
    const auto path = "/__control/" + route;
    const auto text = body.is_null() ? std::string() : body.dump();
    auto answer = method == "GET"      ? client.Get(path)
                  : method == "DELETE" ? client.Delete(path)
                                       : client.Post(path, text, "application/json");
    EXPECT_TRUE(answer) << method << " " << route;
    if (!answer) return nullptr;
    EXPECT_LT(answer->status, 300) << method << " " << route << ": " << answer->body;
    return answer->body.empty() ? shell::Json() : shell::Json::parse(answer->body);
  }

  // A new user and its bearer token.
  std::string user_token(const std::string& id = "user-1") {
    return control("POST", "users", {{"id", id}, {"name", id}})["bearer"].get<std::string>();
  }

  // The logged requests whose path matches the regex source `path`.
  shell::Json requests(const std::string& path) {
    return control("GET", "requests?path=" + httplib::detail::encode_query_param(path))["requests"];
  }
  // The same, of one method only.
  shell::Json requests(const std::string& method, const std::string& path) {
    return control("GET", "requests?method=" + method +
                              "&path=" + httplib::detail::encode_query_param(path))["requests"];
  }

  // The next `times` requests of `method` whose path matches the regex source `path` fail as
  // `rule` says: {"status", "body", "drop", "delayMs"}; -1 times: until cleared.
  void fail(const std::string& method, const std::string& path, shell::Json rule, int times = 1) {
    rule["method"] = method;
    rule["path"] = path;
    rule["times"] = times;
    control("POST", "fail", rule);
  }
  void clear_failures() { control("DELETE", "fail"); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string origin_;  // guarded by `mutex_` until the constructor returns
  std::unique_ptr<velmiran::platform::ChildProcess> child_;
};

}  // namespace testing_support

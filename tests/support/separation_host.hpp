#pragma once

// The download host stand-in (testing/download_host) with its local separation assets, and the
// controls a test uses to cut, stall or slow its transfers.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "shell/json.hpp"
#include "support/stand_in_process.hpp"

namespace testing_support {

class SeparationHost {
 public:
  explicit SeparationHost(std::vector<std::string> arguments = {})
      : host_("download_host", with_mode(std::move(arguments))) {}

  const std::string& origin() const { return host_.origin(); }

  // Changes how the next requests are answered (cutAfter, stallAfter, throttle, ignoreRange,
  // badDigest, modelsStatus, runtimeVersion, mode, release, reset).
  void control(const shell::Json& change) const {
    httplib::Client client(origin());
    const auto answer = client.Post("/_control/separation", change.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << "control " << change.dump();
  }

  // The file requests so far: {"path", "range"}.
  shell::Json requests() const {
    httplib::Client client(origin());
    const auto answer = client.Get("/_control/requests");
    return answer ? shell::Json::parse(answer->body) : shell::Json::array();
  }

 private:
  static std::vector<std::string> with_mode(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--mode", "ok"});
    return arguments;
  }

  StandInProcess host_;
};

}  // namespace testing_support

#pragma once

// The download host stand-in (testing/download_host) with its local separation assets, and the
// controls a test uses to cut, stall or slow its transfers.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "shell/json.hpp"
#include "support/download_host.hpp"

namespace testing_support {

class SeparationHost {
 public:
  explicit SeparationHost(std::vector<std::string> arguments = {})
      : host_(with_mode(std::move(arguments))) {}

  const std::string& origin() const { return host_.origin(); }

  // Changes how the next requests are answered (cutAfter, stallAfter, throttle, ignoreRange,
  // badDigest, modelsStatus, runtimeVersion, mode, release, reset).
  void control(const shell::Json& change) const {
    auto client = control_client();
    const auto answer = client.Post("/_control/separation", change.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << "control " << change.dump();
  }

  // The file requests so far: {"path", "range"}.
  shell::Json requests() const {
    auto client = control_client();
    const auto answer = client.Get("/_control/requests");
    return answer ? shell::Json::parse(answer->body) : shell::Json::array();
  }

 private:
  static std::vector<std::string> with_mode(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--mode", "ok"});
    return arguments;
  }

  httplib::Client control_client() const {
    httplib::Client client(origin());
    client.set_ca_cert_path(host_.ca_file().c_str());
    return client;
  }

  DownloadHostProcess host_;
};

}  // namespace testing_support

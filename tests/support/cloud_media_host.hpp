#pragma once

// The loopback stand-in of the cloud's media hosting (testing/cloud_media_host), run for one
// test, serving the files of one folder.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "shell/json.hpp"
#include "support/stand_in_process.hpp"

namespace testing_support {

class CloudMediaHost {
 public:
  explicit CloudMediaHost(const std::filesystem::path& media)
      : host_("cloud_media_host", {"--media", media.string()}) {}

  const std::string& origin() const { return host_.origin(); }

  // The token the host accepts from now on.
  void accept_token(const std::string& token) { post("/_control/token", token); }

  // The next requests for `name` follow `steps` (a JSON array of the host's steps).
  void script(const std::string& name, const shell::Json& steps) {
    post("/_control/script", shell::Json{{"name", name}, {"steps", steps}}.dump());
  }

  // Every media request so far: {"name", "range", "authorized"}.
  shell::Json requests() {
    httplib::Client client(origin());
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
    httplib::Client client(origin());
    const auto answer = client.Post(path, body, "application/octet-stream");
    EXPECT_TRUE(answer && answer->status == 204) << path;
  }

  StandInProcess host_;
};

}  // namespace testing_support

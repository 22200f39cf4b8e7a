#pragma once

// The loopback stand-in of the update feeds and packages (testing/update_host), served over TLS
// with a certificate authority made for the test, and minisign keys made with Debian's
// `minisign`.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "platform/child_process.hpp"
#include "shell/json.hpp"
#include "support/file_contents.hpp"
#include "support/stand_in_process.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// Runs a tool to its end; a failure fails the test.
inline std::string run_tool(std::vector<std::string> argv) {
  std::string error;
  const auto run = velmiran::platform::run_to_end(std::move(argv), std::chrono::seconds(60), error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(run.exit.code, 0) << run.stderr_text;
  return run.stdout_text;
}

// A minisign key pair without password, in a folder of its own.
class SigningKey {
 public:
  SigningKey() {
    run_tool({"/usr/bin/minisign", "-G", "-W", "-f", "-p", public_file().string(), "-s",
              secret_file().string()});
  }

  // The updater's form of the key: base64 of the public-key file.
  std::string public_key() const { return velmiran::base64_encode(file_text(public_file())); }

  // The feed's form of a signature of `file`: base64 of its ".minisig" file. `legacy` makes an
  // "Ed" signature over the bytes themselves instead of their BLAKE2b hash.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false) const {
    const auto signature = dir_.path() / "package.minisig";
    std::vector<std::string> argv{"/usr/bin/minisign",
                                  "-S",
                                  "-s",
                                  secret_file().string(),
                                  "-m",
                                  file.string(),
                                  "-x",
                                  signature.string(),
                                  "-t",
                                  trusted_comment};
    if (legacy) argv.push_back("-l");
    run_tool(argv);
    return velmiran::base64_encode(file_text(signature));
  }

 private:
  std::filesystem::path public_file() const { return dir_.path() / "key.pub"; }
  std::filesystem::path secret_file() const { return dir_.path() / "key.sec"; }
  TempDir dir_;
};

class UpdateHost {
 public:
  UpdateHost()
      : host_(std::make_unique<StandInProcess>(
            "update_host", std::vector<std::string>{"--dir", dir_.path().string()})) {}

  const std::string& origin() const { return host_->origin(); }
  std::filesystem::path ca_file() const { return dir_.path() / "tls" / "ca.pem"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Serves `route` (the stand-in's route record) at `path` from now on.
  void serve(const std::string& path, shell::Json route) {
    routes_[path] = std::move(route);
    const auto temporary = dir_.path() / "routes.json.tmp";
    write_file(temporary, routes_.dump());
    std::filesystem::rename(temporary, dir_.path() / "routes.json");
  }
  void serve_text(const std::string& path, const std::string& body, int status = 200) {
    serve(path, {{"status", status}, {"body", body}});
  }

  // Every request so far: {"method", "path", "headers"}.
  std::vector<shell::Json> requests() const {
    std::vector<shell::Json> all;
    std::ifstream in(dir_.path() / "requests.ndjson");
    for (std::string line; std::getline(in, line);) all.push_back(shell::Json::parse(line));
    return all;
  }

 private:
  TempDir dir_;
  shell::Json routes_ = shell::Json::object();
  std::unique_ptr<StandInProcess> host_;
};

}  // namespace testing_support

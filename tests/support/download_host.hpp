#pragma once

// The loopback stand-in of the download host (testing/download_host), run for one test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/download_origin.hpp"
#include "shell/json.hpp"
#include "support/stand_in_process.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// What the host says of its archive, in the form of a manifest's file reference.
struct HostedFile {
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
};

// The stand-in's process over TLS, with the certificates it made: while it runs, the program's
// clients take it for the download host and trust those certificates.
class DownloadHostProcess {
 public:
  // `arguments`: the host's options ("--mode", "--grammar-version"...).
  explicit DownloadHostProcess(std::vector<std::string> arguments)
      : host_("download_host", with_certificates(std::move(arguments), tls_.path())) {
    velmiran::override_download_host({origin(), ca_file().string()});
  }
  ~DownloadHostProcess() { velmiran::override_download_host({}); }
  DownloadHostProcess(const DownloadHostProcess&) = delete;
  DownloadHostProcess& operator=(const DownloadHostProcess&) = delete;

  const std::string& origin() const { return host_.origin(); }
  std::filesystem::path ca_file() const { return tls_.path() / "ca.pem"; }

 private:
  static std::vector<std::string> with_certificates(std::vector<std::string> arguments,
                                                    const std::filesystem::path& folder) {
    arguments.insert(arguments.end(), {"--tls-dir", folder.string()});
    return arguments;
  }

  TempDir tls_;
  StandInProcess host_;
};

class DownloadHost {
 public:
  static constexpr std::string_view archive_path = "/ffmpeg/ffmpeg-8.1.1-linux-x86_64.zip";

  // `mode`: "ok", "bad-digest", "cut", "no-length", "nested" or "refuse".
  // `extra`: more of the host's options ("--grammar-version", "--grammar-variant").
  explicit DownloadHost(const std::string& mode, std::vector<std::string> extra = {})
      : host_(with_mode(mode, std::move(extra))) {}

  const std::string& origin() const { return host_.origin(); }
  std::string archive_url() const { return origin() + std::string(archive_path); }

  // The host's description of its archive, read with python's own client.
  HostedFile described() const {
    std::string error;
    const auto url =
        origin() + std::string(archive_path.substr(0, archive_path.size() - 4)) + ".json";
    const auto run = velmiran::platform::run_to_end(
        {"/usr/bin/python3", "-c",
         "import ssl, sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], "
         "context=ssl.create_default_context(cafile=sys.argv[2])).read().decode())",
         url, host_.ca_file().string()},
        std::chrono::seconds(20), error);
    const auto json = shell::Json::parse(run.stdout_text);
    return {json.at("url"), json.at("sha256"), json.at("bytes")};
  }

 private:
  static std::vector<std::string> with_mode(const std::string& mode,
                                            std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--mode", mode});
    return extra;
  }

  DownloadHostProcess host_;
};

}  // namespace testing_support

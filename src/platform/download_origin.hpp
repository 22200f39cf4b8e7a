#pragma once

#include <optional>
#include <string>

#include "commands/result.hpp"
#include "platform/http_request.hpp"

namespace velmiran {

// The download host's origin ("https://…", no trailing "/"), where FFmpeg builds, update feeds,
// separation and grammar runtimes live: the build's, or in a test build the stand-in's.
std::string download_origin();

// What a test build puts in place of the download host: its stand-in's origin and the
// certificates it is signed with. Set once by the test hooks before anything runs (and by the
// tests of the clients); empty fields change nothing.
struct DownloadHostOverride {
  std::string origin;
  std::string ca_file;
};
void override_download_host(DownloadHostOverride host);

// The certificates that `url` is checked against when it lies on the overridden download host.
std::optional<std::string> download_host_ca_file(const std::string& url);

// A manifest of the download host, read over https only, redirects included: the digests it
// names are the only check of the programs then downloaded and run. Errors: "the download host
// must be reached over https: {url}", then those of `send_http`.
Result<platform::HttpAnswer> fetch_download_manifest(const std::string& url);

}  // namespace velmiran

/*
 * Keeps one process-wide override of the download host behind a mutex and builds the origin, the
 * certificate choice and manifest requests on it. Readers work on a copy, so the lock is held only
 * while copying.
 */
#include "platform/download_origin.hpp"

#include <mutex>

namespace velmiran {
namespace {

struct OverriddenHost {
  std::mutex mutex;
  DownloadHostOverride host;
};

OverriddenHost& overridden() {
  static OverriddenHost state;
  return state;
}

DownloadHostOverride current_override() {
  std::lock_guard lock(overridden().mutex);
  return overridden().host;
}

}  // namespace

std::string download_origin() {
  auto origin = current_override().origin;
  if (origin.empty()) origin = VELMIRAN_DOWNLOAD_ORIGIN;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

void override_download_host(DownloadHostOverride host) {
  std::lock_guard lock(overridden().mutex);
  overridden().host = std::move(host);
}

std::optional<std::string> download_host_ca_file(const std::string& url) {
  const auto host = current_override();
  if (host.origin.empty() || host.ca_file.empty()) return std::nullopt;
  // The added "/" makes the match stop at the end of the origin: for an origin O, "O/x" matches
  // but "O.other/x" does not.
  if (url != host.origin && !url.starts_with(host.origin + "/")) return std::nullopt;
  return host.ca_file;
}

Result<platform::HttpAnswer> fetch_download_manifest(const std::string& url) {
  if (!platform::is_https_url(url)) return "the download host must be reached over https: " + url;
  return platform::send_http({.url = url});
}

}  // namespace velmiran

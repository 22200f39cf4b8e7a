/*
 * Decides which cloud origin the program uses and derives the URL check, scope pattern and policy
 * entries from it. An override sits behind a mutex, and each call reads it afresh, so it must be
 * set before results are stored elsewhere.
 */
#include "cloud/base_url.hpp"

#include <algorithm>
#include <mutex>

namespace velmiran {
namespace {

struct OverriddenOrigin {
  std::mutex mutex;
  std::string origin;
};

OverriddenOrigin& overridden() {
  static OverriddenOrigin state;
  return state;
}

}  // namespace

std::string cloud_base_url() {
  std::string origin;
  {
    std::lock_guard lock(overridden().mutex);
    origin = overridden().origin;
  }
  if (origin.empty()) origin = VELMIRAN_CLOUD_ORIGIN;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

void override_cloud_origin(std::string origin) {
  std::lock_guard lock(overridden().mutex);
  overridden().origin = std::move(origin);
}

bool is_cloud_url(std::string_view url) {
  // The added "/" keeps a longer host name that merely begins with the origin from matching.
  return url.starts_with(cloud_base_url() + "/");
}

std::string cloud_http_scope_pattern() {
  return cloud_base_url() + "/**";
}

void allow_cloud_origin(shell::AppContext& context) {
  const auto origin = cloud_base_url();
  if (origin == VELMIRAN_CLOUD_ORIGIN) return;
  // Keeps everything from the colon on: "https:" becomes "wss:", "http:" becomes "ws:".
  const auto socket =
      (origin.starts_with("https") ? "wss" : "ws") + origin.substr(origin.find(':'));
  // Extends only directives the policy already has, skipping sources already listed.
  const auto add = [&](std::string_view directive, std::vector<std::string> sources) {
    for (auto& [name, list] : context.csp) {
      if (name != directive) continue;
      for (auto& source : sources) {
        if (std::ranges::find(list, source) == list.end()) list.push_back(std::move(source));
      }
    }
  };
  add("connect-src", {origin, socket});
  add("media-src", {origin});
}

}  // namespace velmiran

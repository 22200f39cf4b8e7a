#include "cloud/base_url.hpp"

#include <cstdlib>

namespace velmiran {

std::string cloud_base_url() {
  const char* override_origin = std::getenv("VELMIRAN_CLOUD_ORIGIN");
  std::string origin =
      override_origin && *override_origin ? override_origin : VELMIRAN_CLOUD_ORIGIN;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool is_cloud_url(std::string_view url) {
  return url.starts_with(cloud_base_url() + "/");
}

std::string cloud_http_scope_pattern() {
  return cloud_base_url() + "/**";
}

}  // namespace velmiran

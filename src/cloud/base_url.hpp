#pragma once

#include <string>
#include <string_view>

namespace velmiran {

// The cloud service's base address: the build's origin, or VELMIRAN_CLOUD_ORIGIN when set (the
// tests' stand-in on loopback), without trailing "/". The page, the HTTP plug-in's scope and
// the media relay all read it here, so they can never disagree.
std::string cloud_base_url();

// Whether `url` is an address of the cloud service, to which alone its tokens may be sent.
bool is_cloud_url(std::string_view url);

// The HTTP plug-in's scope pattern for that origin ("<origin>/**").
std::string cloud_http_scope_pattern();

}  // namespace velmiran

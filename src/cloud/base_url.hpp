#pragma once

#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace velmiran {

// The cloud service's base address: the build's origin, or in a test build the stand-in's
// (`override_cloud_origin`), without trailing "/". The page, the HTTP plug-in's scope and the
// media relay all read it here, so they can never disagree.
std::string cloud_base_url();

// What a test build puts in place of the build's cloud origin: set by the test hooks before
// anything runs (and by the tests of the clients); empty gives the build's back.
void override_cloud_origin(std::string origin);

// Whether `url` is an address of the cloud service, to which alone its tokens may be sent.
bool is_cloud_url(std::string_view url);

// The HTTP plug-in's scope pattern for that origin ("<origin>/**").
std::string cloud_http_scope_pattern();

// Lets the pages reach a cloud service given at start (a test build's): its origin, and
// its WebSocket form, join the security policy's connect-src, and its origin media-src. With the
// build's own origin, which the policy already names, nothing changes.
void allow_cloud_origin(shell::AppContext& context);

}  // namespace velmiran

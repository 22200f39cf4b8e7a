#pragma once

#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/json.hpp"

namespace shell {

struct PageResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::string csp;  // set for HTML pages
};

// Answers a request for a path of the single page: the embedded file of that path, or
// "/index.html" for any path without a file of its own (a route such as "/splashscreen").
// `runtime_script`, when not empty, is placed first in the page's <head> and allowed by digest.
PageResponse serve_page(const AppContext& context, std::string_view path,
                        const std::string& runtime_script);

// The shell's page runtime configured for one window: {label, key, ipc, events}.
std::string runtime_script(const Json& config);

// "sha256" base64 digest of a text, as the security policy lists scripts.
std::string script_digest(std::string_view text);

}  // namespace shell

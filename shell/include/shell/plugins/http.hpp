#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "shell/plugin.hpp"

namespace shell {

// "plugin:http|<command>": the page's own HTTP requests through libcurl.
// fetch {clientConfig: {method, url, headers: [[name, value]...], data: [bytes] | null,
//   connectTimeout? (ms), maxRedirections? (0: answer the redirect itself)}} -> rid;
// fetch_send {rid} -> {status, statusText, url, headers, rid} once the whole body is in;
// fetch_read_body {rid} -> the body as base64 text (then released); fetch_cancel {rid};
// fetch_cancel_body {rid}. The URL and every redirect target must match the scope, in the
// capability file's form ({"allow": [...]}); by default the application's "http" scope.
// `also_allowed` adds patterns decided at run time (the cloud service's configured origin).
std::shared_ptr<Plugin> make_http_plugin(std::optional<Json> scope = std::nullopt,
                                         std::vector<std::string> also_allowed = {});

}  // namespace shell

#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "media_server/http.hpp"

namespace velmiran {

// Answers a request for "/<token>/<absolute path>": 404 unless the token matches and the path
// names a regular file (symbolic links followed), then the file with byte ranges, conditional
// requests and a content type from its extension. The body streams in reads of at most 64 KiB.
HttpResponse serve_token_file(std::string_view token, const HttpRequest& request,
                              std::string_view path);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::time_t time);
// Any of the three HTTP date forms; nothing for other texts.
std::optional<std::time_t> parse_http_date(const std::string& text);

}  // namespace velmiran

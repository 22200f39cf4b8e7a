#pragma once

#include "shell/http_server.hpp"

// The media server and its relay speak the shell's loopback HTTP.
namespace velmiran {

using shell::BodyWriter;
using shell::empty_response;
using shell::HttpHeaders;
using shell::HttpRequest;
using shell::HttpResponse;
using shell::is_visible_ascii;

}  // namespace velmiran

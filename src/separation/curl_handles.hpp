#pragma once

#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/http_request.hpp"

// libcurl handles for the separation transfers that stream their bodies (the upload with its
// progress, the stem download), which `platform::send_http` does not cover.
namespace velmiran {

using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlHeaders = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A new handle, libcurl initialised first; nullptr when libcurl has none.
inline CurlEasy new_curl_easy() {
  platform::init_curl_once();
  return CurlEasy(curl_easy_init(), &curl_easy_cleanup);
}

// The request headers `lines` ("Name: value") as libcurl takes them.
inline CurlHeaders curl_headers(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) list = curl_slist_append(list, line.c_str());
  return CurlHeaders(list, &curl_slist_free_all);
}

}  // namespace velmiran

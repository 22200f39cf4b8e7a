/*
 * Decides by glob patterns whether a file path or a URL is allowed; what no allow pattern matches
 * is refused. Paths are compared as one text, and a deny match wins over an allow match. URLs and
 * URL patterns go through the same splitter and are compared part by part, so a wildcard in the
 * host cannot reach into the path. Patterns are split once, when the UrlScope is built.
 */
#include "shell/plugins/scope.hpp"

#include <algorithm>
#include <cctype>

#include "plugins/command_table.hpp"

namespace shell {
namespace {

using plugins::ascii_lower;

// Matches the whole text by recursion, taking one pattern element at a time. With
// `within_components`, "*" and "?" do not match "/", while "**" does.
bool glob_from(std::string_view pattern, std::string_view text, bool within_components) {
  if (pattern.empty()) return text.empty();
  // Tested before the single "*", which would also fit the first character of "**".
  if (pattern.starts_with("**")) {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (glob_from(pattern.substr(2), text.substr(skip), within_components)) return true;
    }
    return false;
  }
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (glob_from(pattern.substr(1), text.substr(skip), within_components)) return true;
      if (skip < text.size() && within_components && text[skip] == '/') break;
    }
    return false;
  }
  if (text.empty()) return false;
  const bool one = pattern.front() == '?' ? !(within_components && text.front() == '/')
                                          : pattern.front() == text.front();
  return one && glob_from(pattern.substr(1), text.substr(1), within_components);
}

bool is_scheme(std::string_view text) {
  return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
         });
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Splits "host[:port]" of an authority without its user information. False for a bad port.
bool split_authority(std::string_view authority, UrlParts& parts) {
  // The last "@" counts: "a@b@host" has the host "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // Colons inside brackets belong to the address: "[::1]:8080" gives host_end 5, host "[::1]" and
  // port 8080.
  const auto host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  if (host_end == 0) return false;  // "[" without its closing "]"
  parts.host = ascii_lower(authority.substr(0, host_end));
  if (host_end == std::string_view::npos || host_end == authority.size()) return true;
  if (authority[host_end] != ':') return false;
  const auto digits = authority.substr(host_end + 1);
  if (digits.empty()) return true;
  // At most five digits keep stoi within int; 99999 still parses and is refused by the range check
  // below.
  if (digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  const int port = std::stoi(std::string(digits));
  if (port > 65535) return false;
  parts.port = port;
  return true;
}

// `pattern`: a missing port stays missing (any port) instead of taking the scheme's default.
std::optional<UrlParts> split_url(std::string_view url, bool pattern) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  UrlParts parts{ascii_lower(url.substr(0, colon)), std::nullopt, std::nullopt, {}};
  auto rest = url.substr(colon + 1);
  // Without "//" there is no host: "mailto:a@b" keeps the whole "a@b" as its path, and a query
  // would stay in it too.
  if (!rest.starts_with("//")) {
    parts.path = rest;
    return parts;
  }
  rest.remove_prefix(2);
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (!split_authority(rest.substr(0, authority_end), parts)) return std::nullopt;
  if (!parts.port && !pattern) parts.port = default_port(parts.scheme);
  rest.remove_prefix(authority_end);
  parts.path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  return parts;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool within_components) {
  if (pattern.ends_with("/**") && text == pattern.substr(0, pattern.size() - 3)) return true;
  return glob_from(pattern, text, within_components);
}

bool PathScope::allows(const std::filesystem::path& path) const {
  const auto matches = [text = path.string()](const std::string& pattern) {
    return glob_match(pattern, text, true);
  };
  return std::any_of(allow_.begin(), allow_.end(), matches) &&
         std::none_of(deny_.begin(), deny_.end(), matches);
}

std::optional<UrlParts> parse_url(std::string_view url) {
  return split_url(url, false);
}

UrlScope::UrlScope(std::vector<std::string> allow) {
  for (const auto& pattern : allow) {
    // A pattern that does not split as a URL is dropped and so allows nothing.
    if (auto parts = split_url(pattern, true)) allow_.push_back(std::move(*parts));
  }
}

UrlScope UrlScope::from_json(const Json& scope) {
  std::vector<std::string> allow;
  // A scope of another shape gives an empty list, which refuses every URL.
  if (scope.is_object() && scope.contains("allow") && scope["allow"].is_array()) {
    for (const auto& pattern : scope["allow"]) {
      if (pattern.is_string()) allow.push_back(pattern.get<std::string>());
    }
  }
  return UrlScope(std::move(allow));
}

bool UrlScope::allows(const UrlParts& url) const {
  return std::any_of(allow_.begin(), allow_.end(), [&url](const UrlParts& pattern) {
    if (pattern.scheme != url.scheme) return false;
    // A pattern without a host matches only URLs without one, such as "mailto:*".
    if (!pattern.host) return !url.host && glob_match(pattern.path, url.path, false);
    return url.host && glob_match(*pattern.host, *url.host, false) &&
           (!pattern.port || pattern.port == url.port) &&
           (pattern.path.empty() || glob_match(pattern.path, url.path, false));
  });
}

bool UrlScope::allows(std::string_view url) const {
  const auto parts = parse_url(url);
  return parts && allows(*parts);
}

}  // namespace shell

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace shell {

// Glob match: "**" matches any run of characters; with `within_components`, "*" and "?" do not
// cross a "/" (file paths), otherwise they match like "**" and any one character (URL parts).
// A pattern ending in "/**" also matches the folder itself.
bool glob_match(std::string_view pattern, std::string_view text, bool within_components);

// Which files a plug-in may touch, as glob patterns over absolute, normalised paths whose
// symbolic links are resolved. Allowed: matches an allowed pattern and no denied one.
class PathScope {
 public:
  PathScope(std::vector<std::string> allow, std::vector<std::string> deny)
      : allow_(std::move(allow)), deny_(std::move(deny)) {}
  bool allows(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

// A URL split as the scope compares it: lower-case scheme; for hierarchical URLs
// ("scheme://authority/path") the lower-case host, the port (explicit or the scheme's default)
// and the path without query or fragment; for the others ("mailto:x") the text after ':'.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
};

// RFC 3986 generic syntax; nothing when the text has no valid scheme or port.
std::optional<UrlParts> parse_url(std::string_view url);

// Which URLs a plug-in may reach, from patterns such as "https://*" (any host, port and path),
// "http://localhost:1420/**" (that host and port, any path) or "mailto:*".
class UrlScope {
 public:
  explicit UrlScope(std::vector<std::string> allow);
  // The "allow" list of a capability scope ({"allow": [...]}); missing means nothing allowed.
  static UrlScope from_json(const Json& scope);

  bool allows(const UrlParts& url) const;
  bool allows(std::string_view url) const;

 private:
  std::vector<UrlParts> allow_;
};

}  // namespace shell

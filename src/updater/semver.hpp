#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions (2.0.0) as the update feeds write them.
namespace velmiran {

struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  // "1.14.0-beta.1+5": the canonical text.
  std::string text() const;
};

// Semantic Versioning precedence, then build metadata as the last tie-break: a version without
// build metadata ranks below the same version with some, and build identifiers compare like
// pre-release ones. Only equal in every part compares equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) {
  return compare(a, b) == std::strong_ordering::equal;
}

// `text` as a version, or why it is not one (`error`).
std::optional<SemVer> parse_semver(std::string_view text, std::string& error);

// `text` without its leading "v" characters.
std::string_view without_leading_v(std::string_view text);

}  // namespace velmiran

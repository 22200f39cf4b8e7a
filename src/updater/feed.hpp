#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "shell/json.hpp"
#include "updater/semver.hpp"

// The update feeds' documents ("latest.json", "latest-beta.json") and the choice of the package
// for this platform.
namespace velmiran {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct FeedDocument {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Without "platforms", the top-level pair offers one package to every platform.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<PlatformEntry> everywhere;
};

// A feed document read from its JSON, or the reader's French text ("champ `version` manquant",
// "le champ `url` manque dans la réponse", the version or date parser's message...).
Result<FeedDocument> read_feed_document(const shell::Json& value);

// The keys tried in order: "<os>-<arch>-<kind>" (when the kind is known), then "<os>-<arch>".
std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch,
                                             std::string_view bundle_type);

// The first candidate the document offers a package to, or the "Aucune des plateformes" text
// naming the candidates.
Result<PlatformEntry> choose_platform(const FeedDocument& document,
                                      const std::vector<std::string>& candidates);

// Whether `text` is an RFC 3339 date-time ("2025-05-01T10:00:00Z", "…+02:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace velmiran

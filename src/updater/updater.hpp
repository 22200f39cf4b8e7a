#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "platform/result.hpp"
#include "shell/json.hpp"
#include "updater/feed.hpp"
#include "updater/http.hpp"
#include "updater/semver.hpp"

// The updater: the feed check, the package download with its signature check. Each update
// command builds its own and drops it when it answers.
namespace velmiran {

// Whether the feed's release is to be installed over the running version.
using ReleaseComparator = std::function<bool(const SemVer& running, const FeedDocument& release)>;

struct UpdaterBuilder {
  std::vector<std::string> endpoints;
  std::string pubkey;
  SemVer running;
  std::string bundle_type;       // "tarball", or "unknown" when the install names none
  ReleaseComparator comparator;  // empty: only a strictly newer release
  UpdaterHttp http;
  std::filesystem::path executable;  // the running program file
  // Far above any release of the program, which is held in memory until its signature is checked.
  std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
};

struct Updater {
  UpdaterBuilder settings;
  std::filesystem::path extract_parent;  // the folder of the running program file
};

struct FoundRelease {
  std::string version;  // canonical, without "v"
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PlatformEntry package;
  shell::Json document;
};

// "https://<download host>/latest-beta.json" for exactly "beta", ".../latest.json" otherwise.
Result<std::string> feed_url_for_channel(std::string_view channel, std::string_view origin);

// Replaces the endpoints; every one must be https.
Result<Nothing> set_endpoints(UpdaterBuilder& builder, std::vector<std::string> endpoints);

// Errors: "Aucune adresse de mises à jour n'est configurée.", the system's error in French when
// the program file is unknown, "Le dossier où déballer la mise à jour est introuvable.".
Result<Updater> build_updater(UpdaterBuilder builder);

// Asks each endpoint in turn: no release (204, or nothing to install), a release, or an error.
Result<std::optional<FoundRelease>> check_for_release(const Updater& updater);

// Progress of a package download: each received chunk (its length and the announced total), then
// once when the body is complete.
struct DownloadObserver {
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  std::function<void()> on_finished;
};

// The package bytes, held in memory, once they verify against the release's signature.
Result<std::string> download_release(const Updater& updater, const FoundRelease& release,
                                     const DownloadObserver& observer);

}  // namespace velmiran

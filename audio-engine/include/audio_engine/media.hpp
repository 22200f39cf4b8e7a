#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "audio_engine/error.hpp"

// The media of a project player: keys of registered local files, loopback relay addresses of
// online resources, and the description of the media behind each plan source.
namespace velmiran::audio {

using Uuid = std::array<std::uint8_t, 16>;

// Hyphenated lower-case form (36 characters).
std::string uuid_text(const Uuid& uuid);
// Random UUID of version 4.
Uuid random_uuid_v4();
// Parses the four standard text forms: 32 hex digits, hyphenated 8-4-4-4-12, hyphenated in
// braces, or hyphenated after "urn:uuid:" (prefix in any case); hex digits in either case.
bool parse_uuid(std::string_view text, Uuid& uuid);

struct RelayResource {
  std::string resource;  // name inside the relay session, unchanged
  Uuid session{};
  std::uint16_t port = 0;  // never 0

  bool operator==(const RelayResource&) const = default;
};

using LocalPath = std::filesystem::path;
using MediaInput = std::variant<LocalPath, RelayResource>;

struct PlanMedia {
  MediaInput input;
  double media_start_time = 0.0;  // probed start time, seconds
  std::uint32_t source_id = 0;
  std::uint32_t audio_index = 0;
  std::uint32_t media_sample_rate = 0;
  bool preserve_pitch = true;
};

// Same input (paths equal component by component, relay triples equal), stream, rate, start
// time (floating equality) and pitch choice; `source_id` is not compared.
bool same_media(const PlanMedia& a, const PlanMedia& b);

// Owned by the bridge's player state and used under its lock; no lock of its own.
struct MediaRegistry {
  std::string project_id;
  std::map<std::string, std::filesystem::path> media;  // key → canonical path
};

inline constexpr std::size_t max_registered_media = 4'096;

MediaRegistry new_media_registry(std::string project_id);
Result<std::string> register_local_media(MediaRegistry& registry, std::string_view project_id,
                                         const std::filesystem::path& path);
Result<std::filesystem::path> authorize_media(const MediaRegistry& registry,
                                              std::string_view project_id, std::string_view key);

Result<RelayResource> relay_url(std::uint16_t port, std::string_view session,
                                std::string_view resource);
// "http://127.0.0.1:{port}/_native_audio/{session}/{resource}".
std::string relay_url_format(const RelayResource& resource);

}  // namespace velmiran::audio

/*
 * Hands out random keys for local audio files and checks the names of relay resources.
 * register_local_media ties a canonical path to a fresh UUID in a MediaRegistry, and
 * authorize_media turns that key back into the path; both refuse a project id other than the
 * registry's. relay_url validates a port, session and resource, and relay_url_format builds the
 * loopback URL from the result.
 */
#include "audio_engine/media.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace velmiran::audio {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens exactly at 8-4-4-4-12 when `hyphenated`.
bool parse_hex_uuid(std::string_view text, bool hyphenated, Uuid& uuid) {
  if (text.size() != (hyphenated ? 36u : 32u)) return false;
  // Counts hex digits apart from i, which also steps over hyphens.
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return false;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return false;
    // The first digit of a pair assigns the byte, clearing what it held, and the second is ORed
    // in: "4f" gives 0x40, then 0x4f. On failure the bytes parsed so far stay changed.
    if (digit % 2 == 0)
      uuid[digit / 2] = static_cast<std::uint8_t>(value << 4);
    else
      uuid[digit / 2] |= static_cast<std::uint8_t>(value);
    ++digit;
  }
  return true;
}

bool starts_with_urn_prefix(std::string_view text) {
  constexpr std::string_view prefix = "urn:uuid:";
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

// The match is case-sensitive: "ts" passes, "TS" does not.
bool is_relay_extension(std::string_view extension) {
  constexpr std::string_view allowed[] = {"ts", "m4s", "mp4", "aac", "key", "m3u8"};
  return std::find(std::begin(allowed), std::end(allowed), extension) != std::end(allowed);
}

AudioError other_session_error() {
  return {AudioErrorCode::media_unauthorized, "Ce média appartient à une autre session de projet."};
}

}  // namespace

std::string uuid_text(const Uuid& uuid) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // These are byte indexes: byte 4 follows 8 digits, which puts the hyphens at 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex_digits[uuid[i] >> 4];
    text += hex_digits[uuid[i] & 0x0f];
  }
  return text;
}

Uuid random_uuid_v4() {
  Uuid uuid{};
  std::size_t filled = 0;
  while (filled < uuid.size()) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop resumes from
    // filled.
    const ssize_t got = getrandom(uuid.data() + filled, uuid.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10: in byte 6 0xab
  // becomes 0x4b, in byte 8 0xff becomes 0xbf.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

// Accepts a UUID in braces, after "urn:uuid:", plain with hyphens, or as 32 bare digits. The first
// two forms must have hyphens.
bool parse_uuid(std::string_view text, Uuid& uuid) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_hex_uuid(text.substr(1, 36), true, uuid);
  }
  if (starts_with_urn_prefix(text)) return parse_hex_uuid(text.substr(9), true, uuid);
  return parse_hex_uuid(text, text.size() == 36, uuid);
}

bool same_media(const PlanMedia& a, const PlanMedia& b) {
  return a.input == b.input && a.audio_index == b.audio_index &&
         a.media_sample_rate == b.media_sample_rate && a.media_start_time == b.media_start_time &&
         a.preserve_pitch == b.preserve_pitch;
}

MediaRegistry new_media_registry(std::string project_id) {
  return MediaRegistry{std::move(project_id), {}};
}

Result<std::string> register_local_media(MediaRegistry& registry, std::string_view project_id,
                                         const std::filesystem::path& path) {
  if (project_id != registry.project_id) return other_session_error();
  std::error_code error;
  if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error)) {
    return decode_failed_error("Le fichier audio local est introuvable.");
  }
  // Resolving symbolic links gives a file reached by two paths a single key.
  const auto canonical = std::filesystem::canonical(path, error);
  if (error) return decode_failed_error("Le fichier audio local est inaccessible.");
  // Runs before the limit check, so a known file still gets its key when the registry is full.
  for (const auto& [key, registered] : registry.media) {
    if (registered == canonical) return key;
  }
  if (registry.media.size() >= max_registered_media) {
    return decode_failed_error("Trop de médias préparés dans cette session.");
  }
  auto key = uuid_text(random_uuid_v4());
  registry.media.emplace(key, canonical);
  return key;
}

Result<std::filesystem::path> authorize_media(const MediaRegistry& registry,
                                              std::string_view project_id, std::string_view key) {
  if (project_id != registry.project_id) return other_session_error();
  const auto found = registry.media.find(std::string(key));
  if (found == registry.media.end()) {
    return AudioError{AudioErrorCode::media_unauthorized,
                      "Ce média n’est plus autorisé pour cette session."};
  }
  return found->second;
}

Result<RelayResource> relay_url(std::uint16_t port, std::string_view session,
                                std::string_view resource) {
  const auto invalid = decode_failed_error("Relais audio invalide.");
  if (port == 0) return invalid;
  const auto dot = resource.find('.');
  Uuid name{};
  // The split is at the first dot, so a resource with two dots is refused. A UUID before the dot
  // and a listed extension after it leave no room for a slash or a query. The parsed name serves
  // only this check.
  if (!parse_uuid(resource.substr(0, dot), name)) return invalid;
  if (dot != std::string_view::npos && !is_relay_extension(resource.substr(dot + 1))) {
    return invalid;
  }
  // The resource text is kept as received, while the session is stored as bytes and is written out
  // in lower case with hyphens.
  RelayResource result{std::string(resource), {}, port};
  if (!parse_uuid(session, result.session)) return invalid;
  return result;
}

std::string relay_url_format(const RelayResource& resource) {
  return "http://127.0.0.1:" + std::to_string(resource.port) + "/_native_audio/" +
         uuid_text(resource.session) + "/" + resource.resource;
}

}  // namespace velmiran::audio

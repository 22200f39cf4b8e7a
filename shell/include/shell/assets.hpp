#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// One file of the built user interface, brotli-compressed inside the program's blob.
struct EmbeddedFile {
  std::string_view path;  // absolute URL path, "/index.html"
  std::string_view mime;
  std::uint32_t offset;       // into the blob, bytes
  std::uint32_t packed_size;  // compressed, bytes
  std::uint32_t size;         // decoded, bytes
};

// Digests of the inline scripts of one HTML page, "sha256" base64 texts.
struct PageDigests {
  std::string_view path;
  std::span<const std::string_view> inline_scripts;
};

// The user interface as the build embedded it: an immutable map from URL path to file, found by a
// minimal perfect hash (hash and displace over `slot_hash`), plus the script digests of the policy.
struct EmbeddedAssets {
  const unsigned char* blob;
  std::span<const EmbeddedFile> files;
  std::span<const unsigned> slots;  // slot -> index into files
  std::span<const unsigned> seeds;  // first-level bucket -> second-level seed
  std::span<const std::string_view> script_digests;
  std::span<const PageDigests> pages;

  const EmbeddedFile* find(std::string_view path) const;
  std::span<const std::string_view> inline_digests(std::string_view page) const;
  // Decodes one file; nullopt when the embedded bytes are corrupt.
  std::optional<std::string> read(const EmbeddedFile& file) const;
};

std::uint32_t fnv1a(std::uint32_t seed, std::string_view text);
// The hash of the perfect-hash table: FNV-1a with a final avalanche mix.
std::uint32_t slot_hash(std::uint32_t seed, std::string_view text);

// The user interface built into this program (generated at build time).
const EmbeddedAssets& embedded_ui();

}  // namespace shell

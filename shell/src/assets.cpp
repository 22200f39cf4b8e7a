/*
 * Finds embedded files by path through a two-step hash and unpacks them with Brotli afresh on each
 * read.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

std::uint32_t fnv1a(std::uint32_t seed, std::string_view text) {
  std::uint32_t hash = 0x811c9dc5u ^ seed;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x01000193u;
  }
  return hash;
}

std::uint32_t slot_hash(std::uint32_t seed, std::string_view text) {
  std::uint32_t hash = fnv1a(seed, text);
  hash = (hash ^ (hash >> 16)) * 0x85ebca6bu;
  hash = (hash ^ (hash >> 13)) * 0xc2b2ae35u;
  return hash ^ (hash >> 16);
}

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
  if (files.empty()) return nullptr;
  // Seed 0 picks the path's own seed, which picks its slot; the tables must be built with this
  // same hash.
  const auto seed = seeds[slot_hash(0, path) % seeds.size()];
  const auto& file = files[slots[slot_hash(seed, path) % slots.size()]];
  // An unknown path lands on some file too, so only this comparison rejects it.
  return file.path == path ? &file : nullptr;
}

std::span<const std::string_view> EmbeddedAssets::inline_digests(std::string_view page) const {
  for (const auto& entry : pages) {
    if (entry.path == page) return entry.inline_scripts;
  }
  return {};
}

std::optional<std::string> EmbeddedAssets::read(const EmbeddedFile& file) const {
  std::string decoded(file.size, '\0');
  std::size_t decoded_size = decoded.size();
  const auto result = BrotliDecoderDecompress(file.packed_size, blob + file.offset, &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(decoded.data()));
  // A stream that unpacks to fewer bytes than recorded fails too, not only a corrupt one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) return std::nullopt;
  return decoded;
}

}  // namespace shell

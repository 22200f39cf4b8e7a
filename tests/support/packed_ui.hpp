/*
 * Compresses each source into one shared blob and builds a lookup table with no collisions, so a
 * reader finds a file by its path in two hashes. The constructor runs in a fixed order: the blob
 * and file records come first, the table is built from those records, and the asset struct is
 * filled last. That struct refers to storage the object owns, so the object must outlive its
 * users.
 */
#pragma once

// A small user interface packed the way the build packs the real one: brotli blob, hash and
// displace table over FNV-1a, script digests.

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace testing_support {

struct SourceFile {
  std::string path;
  std::string mime;
  std::string bytes;
};

struct PageScripts {
  std::string path;
  std::vector<std::string> digests;
};

inline std::string brotli(const std::string& bytes) {
  std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  // Goes in as the buffer's capacity and comes out as the number of bytes written, which the
  // resize below then cuts to.
  std::size_t size = packed.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(packed.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  packed.resize(size);
  return packed;
}

class PackedUi {
 public:
  explicit PackedUi(std::vector<SourceFile> sources, std::vector<std::string> script_digests = {},
                    std::vector<PageScripts> pages = {})
      : sources_(std::move(sources)),
        digest_texts_(std::move(script_digests)),
        page_sources_(std::move(pages)) {
    for (const auto& source : sources_) {
      const auto packed = brotli(source.bytes);
      // The offset is the blob's length before this file is appended: packed sizes 40 and 25 give
      // offsets 0 and 40.
      files_.push_back({source.path, source.mime, static_cast<std::uint32_t>(blob_.size()),
                        static_cast<std::uint32_t>(packed.size()),
                        static_cast<std::uint32_t>(source.bytes.size())});
      blob_ += packed;
    }
    build_hash();
    script_digests_.assign(digest_texts_.begin(), digest_texts_.end());
    for (const auto& page : page_sources_) {
      auto& views = page_digests_.emplace_back(page.digests.begin(), page.digests.end());
      pages_.push_back({page.path, views});
    }
    // The blob's address is taken only after the last append, since growing the string can move
    // it.
    assets_ = {reinterpret_cast<const unsigned char*>(blob_.data()),
               files_,
               slots_,
               seeds_,
               script_digests_,
               pages_};
  }
  // A copy's views and blob pointer would still refer to the source object's strings.
  PackedUi(const PackedUi&) = delete;
  PackedUi& operator=(const PackedUi&) = delete;

  const shell::EmbeddedAssets& assets() const { return assets_; }
  std::string& blob() { return blob_; }
  std::vector<shell::EmbeddedFile>& files() { return files_; }

 private:
  // Seed 0 picks a path's bucket; that bucket's own seed then picks the slot, which holds an index
  // into `files_`.
  void build_hash() {
    const auto count = files_.size();
    if (count == 0) return;
    // Half the file count, rounded up: 5 files give 3 buckets.
    const std::size_t bucket_count = std::max<std::size_t>(1, (count + 1) / 2);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < count; ++i) {
      buckets[shell::slot_hash(0, files_[i].path) % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t i = 0; i < bucket_count; ++i) order[i] = i;
    // Large buckets go first, while enough slots are free to seat all their files under one seed.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
    slots_.assign(count, ~0u);
    seeds_.assign(bucket_count, 0);
    for (const auto bucket : order) {
      if (buckets[bucket].empty()) continue;
      // Paths must be distinct, because equal ones share a slot under every seed and the search
      // would not end.
      for (unsigned seed = 1;; ++seed) {
        std::vector<std::size_t> wanted;
        for (const auto file : buckets[bucket]) {
          wanted.push_back(shell::slot_hash(seed, files_[file].path) % count);
        }
        const std::set<std::size_t> distinct(wanted.begin(), wanted.end());
        if (distinct.size() != wanted.size() ||
            std::any_of(wanted.begin(), wanted.end(), [&](auto s) { return slots_[s] != ~0u; })) {
          continue;
        }
        for (std::size_t j = 0; j < wanted.size(); ++j) {
          slots_[wanted[j]] = static_cast<unsigned>(buckets[bucket][j]);
        }
        seeds_[bucket] = seed;
        break;
      }
    }
  }

  std::vector<SourceFile> sources_;
  std::vector<std::string> digest_texts_;
  std::vector<PageScripts> page_sources_;
  std::string blob_;
  std::vector<shell::EmbeddedFile> files_;
  std::vector<unsigned> slots_;
  std::vector<unsigned> seeds_;
  std::vector<std::string_view> script_digests_;
  // A deque, since adding a page leaves the earlier vectors where they are.
  std::deque<std::vector<std::string_view>> page_digests_;
  std::vector<shell::PageDigests> pages_;
  shell::EmbeddedAssets assets_{};
};

}  // namespace testing_support

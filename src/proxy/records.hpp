#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmiran {

// One stem handed to a proxy command.
struct StemPathArg {
  std::string stem_id;
  std::string path;  // the stem's audio file
};

// What the page remembers of an earlier proxy of a source.
struct ProxyHint {
  std::string source_key;
  std::string proxy_filename;
};

// The argument `args` of `proxy_start_generation`.
struct StartProxyArgs {
  std::string source_path;
  std::string project_id;
  std::uint32_t max_height;  // lines
  std::uint32_t crf;         // the encoder's quality value
  bool video_only;           // default false
};

// The argument `args` of `proxy_start_remux`.
struct StartRemuxArgs {
  std::string source_path;
  std::string project_id;
  std::vector<StemPathArg> stem_paths;  // default empty
  bool video_only;                      // default false
};

// The argument `args` of `proxy_add_stem_rendition`.
struct AddStemRenditionArgs {
  std::string source_key;  // the existing remux
  std::string source_path;
  std::string stem_id;
  std::string stem_path;
  std::vector<StemPathArg> all_stems;  // every stem after the addition; default empty
};

// The argument `args` of `proxy_start_share_generation`.
struct StartShareProxyArgs {
  std::string source_path;
  std::string project_id;
  std::vector<StemPathArg> stem_paths;  // default empty
};

// The argument `args` of `proxy_start_waveform_extraction`.
struct StartWaveformArgs {
  std::string source_path;
  std::optional<std::string> secondary_source_path;  // subtracted from the source when given
  double tile_duration_sec;
  std::uint32_t peaks_per_sec;
};

// One entry of the proxy cache index ("index.json", snake_case keys in this order).
struct CacheEntry {
  std::string proxy_filename;  // "<key>/master.m3u8", relative to the cache root
  std::string source_path;
  std::uint64_t source_mtime;  // seconds since 1970 when recorded
  std::uint64_t source_size;   // bytes
  std::uint64_t last_used;     // seconds since 1970
  std::uint64_t size_bytes;    // files directly in the entry's folder
  std::vector<std::string> project_ids;
  double proxy_duration_sec = 0;            // 0: not known
  std::optional<std::string> mp4_filename;  // "<key>/proxy.mp4" when there is one
};

// The proxy cache index, as "index.json" holds it.
struct CacheIndex {
  std::uint32_t version = 1;
  std::map<std::string, CacheEntry> entries;  // by cache key
  std::uint64_t size_limit_bytes = 20ull * 1024 * 1024 * 1024;
};

}  // namespace velmiran

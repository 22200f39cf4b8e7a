#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmiran {

// One satisfiable byte range of a file, both ends inclusive.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// A Range header value read against a file's size.
struct RangeRequest {
  enum class Kind {
    ranges,         // `ranges` holds one or more satisfiable ranges, in the order given
    invalid,        // malformed value or item
    unsatisfiable,  // items were well formed but none of them lies within the file
    none,           // the value names no range at all ("", "bytes=", "bytes= , ,")
  };
  Kind kind = Kind::none;
  std::vector<ByteRange> ranges;
};

// Parses a "bytes=" Range value (the unit in any letter case). Items are a-b, a- or -n, with
// spaces and tabs allowed around items and numbers; overlapping ranges are kept apart.
RangeRequest parse_range_header(std::string_view value, std::uint64_t size);

}  // namespace velmiran

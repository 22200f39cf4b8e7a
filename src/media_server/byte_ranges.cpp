/*
 * Turns the value of a Range header into byte ranges that lie within a file of known size. The
 * value is split at commas, each item is read on its own, and the outcomes are merged: one
 * malformed item rejects the whole value, while an item beyond the file is dropped as long as
 * another one fits.
 */
#include "media_server/byte_ranges.hpp"

#include <algorithm>
#include <optional>

namespace velmiran {
namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Decimal digits only, no sign, at most 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which could otherwise wrap: 18446744073709551615 passes,
    // and the same number ending in 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool starts_with_bytes_unit(std::string_view value) {
  constexpr std::string_view unit = "bytes=";
  if (value.size() < unit.size()) return false;
  return std::equal(unit.begin(), unit.end(), value.begin(), [](char wanted, char got) {
    return wanted == (got >= 'A' && got <= 'Z' ? static_cast<char>(got - 'A' + 'a') : got);
  });
}

enum class ItemOutcome { range, invalid, unsatisfiable };

ItemOutcome read_item(std::string_view item, std::uint64_t size, ByteRange& range) {
  const auto dash = item.find('-');
  if (dash == std::string_view::npos) return ItemOutcome::invalid;
  const auto first_text = trim_blanks(item.substr(0, dash));
  const auto last_text = item.substr(dash + 1);
  if (first_text.empty()) {
    const auto count = parse_number(last_text);
    if (!count) return ItemOutcome::invalid;
    if (*count == 0 || size == 0) return ItemOutcome::unsatisfiable;
    // The item asks for the last n bytes: -500 of a 200-byte file is cut to 200 and gives 0 to
    // 199. The size test above keeps `size - 1` from wrapping.
    range = {size - std::min(*count, size), size - 1};
    return ItemOutcome::range;
  }
  const auto first = parse_number(first_text);
  if (!first) return ItemOutcome::invalid;
  std::uint64_t last = UINT64_MAX;
  if (!trim_blanks(last_text).empty()) {
    const auto given = parse_number(last_text);
    if (!given || *given < *first) return ItemOutcome::invalid;
    last = *given;
  }
  if (*first >= size) return ItemOutcome::unsatisfiable;
  // An open end holds the largest value until it is cut to the last byte here: 50- of 200 bytes
  // gives 50 to 199.
  range = {*first, std::min(last, size - 1)};
  return ItemOutcome::range;
}

}  // namespace

RangeRequest parse_range_header(std::string_view value, std::uint64_t size) {
  RangeRequest request;
  if (value.empty()) return request;
  if (!starts_with_bytes_unit(value)) return {RangeRequest::Kind::invalid, {}};
  bool unsatisfiable = false;
  auto rest = value.substr(6);
  while (true) {
    const auto comma = rest.find(',');
    const auto item = trim_blanks(rest.substr(0, comma));
    if (!item.empty()) {
      ByteRange range;
      switch (read_item(item, size, range)) {
        case ItemOutcome::invalid:
          return {RangeRequest::Kind::invalid, {}};
        case ItemOutcome::unsatisfiable:
          unsatisfiable = true;
          break;
        case ItemOutcome::range:
          request.ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // With 100 bytes, "0-9,900-" yields the single range 0 to 9, while "900-" alone is
  // unsatisfiable.
  if (!request.ranges.empty())
    request.kind = RangeRequest::Kind::ranges;
  else if (unsatisfiable)
    request.kind = RangeRequest::Kind::unsatisfiable;
  return request;
}

}  // namespace velmiran

#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "commands/record_checks.hpp"
#include "shell/decode.hpp"

// Strict records, read as the command surface's JSON reader reads them. An object's members are
// taken in document order: a key the record does not know fails at once (or is skipped where the
// record ignores such keys), a known key's value is read with its kind, and the first value that
// does not fit fails the read; only after the last member are the required fields checked, in
// declaration order. An array holds the fields by position. A member declared `std::optional`
// may be left out of an object (it stays empty, as for null) but not out of an array.

namespace velmiran {

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member) {
  return {key, member};
}

enum class UnknownKeys { refuse, skip };

template <class T>
inline constexpr bool may_be_left_out = false;
template <class T>
inline constexpr bool may_be_left_out<std::optional<T>> = true;

// The fields of one record, in declaration order.
template <class Record, class... T>
class Fields {
 public:
  static constexpr std::size_t count = sizeof...(T);
  using Seen = std::array<bool, count>;

  explicit Fields(Field<Record, T>... fields) : fields_{fields...}, keys_{fields.key...} {}

  // Reads `value` into the field named `key`; false when no field has that name.
  bool read_named(std::string_view key, const shell::Json& value, Record& record,
                  Seen& seen) const {
    std::size_t index = 0;
    const auto read_if_named = [&](const auto& field) {
      const bool named = field.key == key;
      if (named) {
        read(field, value, record);
        seen[index] = true;
      }
      ++index;
      return named;
    };
    return std::apply([&](const auto&... field) { return (read_if_named(field) || ...); }, fields_);
  }

  void read_at(std::size_t position, const shell::Json& value, Record& record) const {
    std::apply(
        [&](const auto&... field) {
          std::size_t index = 0;
          ((index++ == position ? read(field, value, record) : void()), ...);
        },
        fields_);
  }

  // The first required field not seen, in declaration order, fails the read.
  void require(const Seen& seen) const {
    std::apply(
        [&](const auto&... field) {
          std::size_t index = 0;
          (require_one(field, seen[index++]), ...);
        },
        fields_);
  }

  const std::array<std::string_view, count>& keys() const { return keys_; }

 private:
  template <class U>
  static void read(const Field<Record, U>& field, const shell::Json& value, Record& record) {
    record.*field.member = shell::decode<U>(value);
  }

  template <class U>
  static void require_one(const Field<Record, U>& field, bool seen) {
    if (!seen && !may_be_left_out<U>) missing_field(field.key);
  }

  std::tuple<Field<Record, T>...> fields_;
  std::array<std::string_view, count> keys_;
};

// The members of `object` in document order; `tag`, when given, is the key of a tagged
// enumeration's variant and never counts as a field.
template <class Record, class... T>
Record read_members(const shell::Json& object, const Fields<Record, T...>& fields,
                    UnknownKeys unknown, std::optional<std::string_view> tag = std::nullopt) {
  Record record{};
  typename Fields<Record, T...>::Seen seen{};
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (member.key() == tag) continue;
    if (fields.read_named(member.key(), member.value(), record, seen)) continue;
    if (unknown == UnknownKeys::refuse) unknown_field(member.key(), fields.keys());
  }
  fields.require(seen);
  return record;
}

template <class Record, class... T>
Record read_elements(std::span<const shell::Json> items, const Fields<Record, T...>& fields,
                     const Positions& positions) {
  Record record{};
  read_positions(items, positions, [&](std::size_t index, const shell::Json& item) {
    fields.read_at(index, item, record);
  });
  return record;
}

// A record named `name` ("ProjectPlan"): an object by keys, unknown keys refused; an array by
// position; any other value is of the wrong type.
template <class Record, class... T>
Record read_struct(const shell::Json& value, std::string_view name, Field<Record, T>... field) {
  const Fields<Record, T...> fields(field...);
  if (value.is_object()) return read_members(value, fields, UnknownKeys::refuse);
  if (!value.is_array()) shell::wrong_type(value, "struct " + std::string(name));
  return read_elements(elements(value), fields, struct_positions(name, fields.count));
}

// A value of an internally tagged enumeration: an object whose key "kind" names the variant, or
// an array whose first element does.
struct Tagged {
  std::size_t variant;  // index among the tags
  const shell::Json& value;
};

inline constexpr std::string_view tag_key = "kind";

// `enumeration` ("SessionCommand") names the enumeration in the invalid-type text.
Tagged read_tag(const shell::Json& value, std::string_view enumeration, Names tags);

// The fields of the variant `name` ("SessionCommand::Seek"): the object's other keys, or the
// array's elements after the tag.
template <class Variant, class... T>
Variant read_variant(const Tagged& tagged, std::string_view name, UnknownKeys unknown,
                     Field<Variant, T>... field) {
  const Fields<Variant, T...> fields(field...);
  if (tagged.value.is_object()) return read_members(tagged.value, fields, unknown, tag_key);
  return read_elements(elements(tagged.value, 1), fields, variant_positions(name, fields.count));
}

// A fixed number of values of one kind, by position; `expected` names the shape ("an array of
// length 2", "a tuple of size 2").
template <class T, std::size_t N>
std::array<T, N> read_tuple(const shell::Json& value, std::string_view expected) {
  if (!value.is_array()) shell::wrong_type(value, expected);
  std::array<T, N> items{};
  read_positions(
      elements(value), {N, std::string(expected), "fewer elements in array"},
      [&](std::size_t index, const shell::Json& item) { items[index] = shell::decode<T>(item); });
  return items;
}

}  // namespace velmiran

namespace shell {

// [T; N]: exactly N values, by position.
template <class T, std::size_t N>
struct Decoder<std::array<T, N>> {
  static std::array<T, N> decode(const Json& value) {
    return velmiran::read_tuple<T, N>(value, "an array of length " + std::to_string(N));
  }
};

}  // namespace shell

/*
 * Checks the JSON decoders and the record reader against exact results and exact error texts. In
 * the table tests a JSON text is parsed, handed to a `refusal` instantiation for the target type,
 * and the string it answers is compared with the row's message. Accepted values are checked
 * separately through `decode`, so that both the verdict and the decoded value are covered. The
 * last test reads named fields from one parsed object and compares the `DecodeError` text of each
 * read that must fail.
 */
#include "commands/record_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "shell/decode.hpp"
#include "support/decode_refusal.hpp"

namespace {

using shell::decode;
using shell::DecodeError;
using shell::Json;

using testing_support::refusal;

// One row of a refusal table. `std::function` erases the target type, so rows for strings,
// integers and vectors fit in one array even though each calls a different `refusal`
// instantiation. An empty `message` means that the decoder must accept the value.
struct Refused {
  const char* json;
  std::function<std::string(const Json&)> decode;
  std::string message;
};

TEST(Decoders, FloatsRoundToNearestAndOverflowToInfinity) {
  // The largest float is 2^128 - 2^104, so its ulp is 2^104 and half of that is 2^103. Adding
  // 2^102 stays below the halfway point and rounds back down; adding 2^103 hits it exactly, and
  // the tie goes to the even neighbour, which is already out of range and becomes infinity. A
  // double holds both sums exactly, so the rows test the narrowing alone.
  constexpr float largest = std::numeric_limits<float>::max();
  constexpr float infinity = std::numeric_limits<float>::infinity();
  const struct {
    shell::Json value;
    float expected;
  } cases[] = {
      {0.1, 0.1f},
      {-2, -2.0f},
      {1e40, infinity},
      {-1e40, -infinity},
      {1.7976931348623157e308, infinity},
      {double(largest), largest},
      // Within half an ulp of the largest float it still rounds down to it.
      {double(largest) + 0x1p102, largest},
      {double(largest) + 0x1p103, infinity},
      {-(double(largest) + 0x1p102), -largest},
  };
  for (const auto& c : cases) {
    // The comparison has to be exact: the ULP-tolerant float assertion of GoogleTest takes the
    // largest float and infinity for neighbours and would accept one in place of the other.
    EXPECT_EQ(shell::decode<float>(c.value), c.expected) << c.value;
  }
}

TEST(Decoders, RefuseValuesOfTheWrongKind) {
  // Nothing is converted between kinds: 1 is not a boolean, "1" is not a number, and 1.0 is
  // refused for an integer although its fraction is zero. Containers pass on the message of what
  // they hold, so the 2 in ["a", 2] and the 7 offered to an optional string both read as if a
  // plain string had been asked for.
  const Refused cases[] = {
      {"1", refusal<std::string>, "invalid type: integer `1`, expected a string"},
      {"true", refusal<std::string>, "invalid type: boolean `true`, expected a string"},
      {"null", refusal<std::string>, "invalid type: null, expected a string"},
      {"[\"a\"]", refusal<std::string>, "invalid type: sequence, expected a string"},
      {"{}", refusal<std::string>, "invalid type: map, expected a string"},
      {"1", refusal<bool>, "invalid type: integer `1`, expected a boolean"},
      {"0", refusal<bool>, "invalid type: integer `0`, expected a boolean"},
      {"\"true\"", refusal<bool>, "invalid type: string \"true\", expected a boolean"},
      {"null", refusal<bool>, "invalid type: null, expected a boolean"},
      {"1.5", refusal<std::int32_t>, "invalid type: floating point `1.5`, expected i32"},
      {"1.0", refusal<std::int64_t>, "invalid type: floating point `1.0`, expected i64"},
      {"\"1\"", refusal<std::uint16_t>, "invalid type: string \"1\", expected u16"},
      {"false", refusal<std::uint8_t>, "invalid type: boolean `false`, expected u8"},
      {"\"1.5\"", refusal<double>, "invalid type: string \"1.5\", expected f64"},
      {"null", refusal<double>, "invalid type: null, expected f64"},
      {"\"a\"", refusal<std::vector<std::string>>,
       "invalid type: string \"a\", expected a sequence"},
      {"{\"0\": 1}", refusal<std::vector<int>>, "invalid type: map, expected a sequence"},
      {"[\"a\", 2]", refusal<std::vector<std::string>>,
       "invalid type: integer `2`, expected a string"},
      {"7", refusal<std::optional<std::string>>, "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(Json::parse(c.json)), c.message) << c.json;
}

TEST(Decoders, IntegersMustFitTheirWidth) {
  // A number of the right kind but out of range answers "invalid value", not "invalid type". Rows
  // pair the last accepted number with the first refused one: 127 fits i8 and 128 does not.
  // 9223372036854775808 is one more than i64 can hold, although it would fit u64.
  const Refused cases[] = {
      {"127", refusal<std::int8_t>, ""},
      {"-128", refusal<std::int8_t>, ""},
      {"128", refusal<std::int8_t>, "invalid value: integer `128`, expected i8"},
      {"-129", refusal<std::int8_t>, "invalid value: integer `-129`, expected i8"},
      {"255", refusal<std::uint8_t>, ""},
      {"256", refusal<std::uint8_t>, "invalid value: integer `256`, expected u8"},
      {"-1", refusal<std::uint8_t>, "invalid value: integer `-1`, expected u8"},
      {"-1", refusal<std::uint64_t>, "invalid value: integer `-1`, expected u64"},
      {"2147483648", refusal<std::int32_t>, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", refusal<std::int32_t>, "invalid value: integer `-2147483649`, expected i32"},
      {"4294967296", refusal<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
      {"9223372036854775807", refusal<std::int64_t>, ""},
      {"-9223372036854775808", refusal<std::int64_t>, ""},
      {"9223372036854775808", refusal<std::int64_t>,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551615", refusal<std::uint64_t>, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(Json::parse(c.json)), c.message) << c.json;
  // An empty refusal only proves acceptance. These lines also prove that values at the very ends
  // of the ranges come out unchanged.
  EXPECT_EQ(decode<std::int8_t>(Json::parse("-128")), -128);
  EXPECT_EQ(decode<std::uint64_t>(Json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(decode<std::int64_t>(Json::parse("-9223372036854775808")), INT64_MIN);
}

// Values built in the program (not parsed) hold non-negative integers as signed numbers.
TEST(Decoders, UnsignedWidthAppliesToSignedJsonIntegers) {
  // The range check must not depend on how the number is stored. If signed storage skipped it, 300
  // would narrow to 44 in eight bits, and 2^40 would narrow to 0 in thirty-two.
  EXPECT_EQ(refusal<std::uint8_t>(Json(std::int64_t{300})),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(refusal<std::uint32_t>(Json(std::int64_t{1} << 40)),
            "invalid value: integer `1099511627776`, expected u32");
  // 200 is beyond a signed byte but within an unsigned one, so the limit must come from the target
  // type.
  EXPECT_EQ(decode<std::uint8_t>(Json(std::int64_t{200})), 200);
}

TEST(Decoders, AcceptTheirOwnKinds) {
  // The escape for U+00E9 must come out as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(decode<std::string>(Json::parse(R"("caf\u00e9")")), "caf\xc3\xa9");
  EXPECT_EQ(decode<std::string>(Json::parse(R"("")")), "");
  EXPECT_TRUE(decode<bool>(Json::parse("true")));
  EXPECT_FALSE(decode<bool>(Json::parse("false")));
  // Unlike the integer decoders, the double decoder takes integers as well as fractions. The last
  // row has no exact double: 2^64 - 1 rounds to 2^64.
  for (const auto& [json, value] : std::vector<std::pair<const char*, double>>{
           {"1", 1.0},
           {"-3", -3.0},
           {"2.5", 2.5},
           {"1e3", 1000.0},
           {"18446744073709551615", 1.8446744073709552e19}}) {
    EXPECT_DOUBLE_EQ(decode<double>(Json::parse(json)), value) << json;
  }
  EXPECT_EQ(decode<std::vector<std::int32_t>>(Json::parse("[1, -2, 3]")),
            (std::vector<std::int32_t>{1, -2, 3}));
  EXPECT_TRUE(decode<std::vector<std::string>>(Json::parse("[]")).empty());
  // Null is a value only where the target is optional; the same null is refused for a plain string
  // or boolean. This also holds element by element inside a vector.
  EXPECT_EQ(decode<std::optional<std::string>>(Json::parse("null")), std::nullopt);
  EXPECT_EQ(decode<std::optional<std::string>>(Json::parse("\"x\"")), "x");
  EXPECT_EQ(decode<std::vector<std::optional<bool>>>(Json::parse("[true, null]")),
            (std::vector<std::optional<bool>>{true, std::nullopt}));
  EXPECT_EQ(decode<Json>(Json::parse(R"({"any": [1]})")), Json::parse(R"({"any": [1]})"));
}

TEST(RecordReader, ReadsRequiredAndOptionalFields) {
  const auto value = Json::parse(R"({"name": "a", "size": 3, "note": null, "extra": true})");
  const shell::RecordReader record(value, "Item");
  EXPECT_EQ(record.required<std::string>("name"), "a");
  EXPECT_EQ(record.required<std::int64_t>("size"), 3);
  // A null field and an absent one both read as empty through `optional`. `required` tells them
  // apart: absence is a missing field, while null is a value of the wrong type.
  EXPECT_EQ(record.optional<std::string>("note"), std::nullopt);
  EXPECT_EQ(record.optional<std::string>("absent"), std::nullopt);
  EXPECT_EQ(record.optional<std::int64_t>("size"), 3);

  // Each read is wrapped in a callable, so failures while building the reader and failures while
  // reading a field go through the same loop. The lambdas drop the result, since only the
  // exception matters.
  const struct {
    const char* name;
    std::function<void()> read;
    std::string message;
  } refusals[] = {
      {"missing required", [&] { record.required<std::string>("absent"); },
       "missing field `absent`"},
      {"null required", [&] { record.required<std::string>("note"); },
       "invalid type: null, expected a string"},
      {"optional of wrong kind", [&] { record.optional<std::string>("size"); },
       "invalid type: integer `3`, expected a string"},
      {"not a record", [] { shell::RecordReader(Json::parse("[1]"), "Item"); },
       "invalid type: sequence, expected struct Item"},
      {"null record", [] { shell::RecordReader(Json(), "Item"); },
       "invalid type: null, expected struct Item"},
  };
  for (const auto& c : refusals) {
    try {
      c.read();
      // Reached only if the read did not throw. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
  }
}

}  // namespace

#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/decode.hpp"

// Field kinds of command argument records beyond what `shell::RecordReader` reads.

namespace shell {

// f32: any number, rounded to the nearest single-precision value; a magnitude beyond its range
// becomes an infinity of the same sign.
template <>
struct Decoder<float> {
  static float decode(const Json& value) {
    if (!value.is_number()) wrong_type(value, "f32");
    const double number = value.get<double>();
    // Half an ulp above the largest float: from there on, rounding to nearest gives infinity.
    constexpr double overflow = double(std::numeric_limits<float>::max()) + 0x1p103;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    if (std::fabs(number) >= overflow) return number > 0 ? infinity : -infinity;
    return static_cast<float>(std::clamp(number, -double(std::numeric_limits<float>::max()),
                                         double(std::numeric_limits<float>::max())));
  }
};

}  // namespace shell

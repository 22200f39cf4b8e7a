#pragma once

#include <string>

#include "shell/decode.hpp"

namespace testing_support {

// Runs the decoder of `T` and answers its message, or "" when it accepted the value.
template <class T>
std::string refusal(const shell::Json& value) {
  try {
    shell::decode<T>(value);
    return "";
  } catch (const shell::DecodeError& error) {
    return error.what();
  }
}

}  // namespace testing_support

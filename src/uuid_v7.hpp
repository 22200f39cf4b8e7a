#pragma once

#include <string>

namespace velmiran {

// A fresh time-ordered UUID (version 7) in its 36-character lower-case hyphenated form: 48 bits
// of Unix milliseconds, then random bits. Any thread.
std::string new_uuid_v7();

}  // namespace velmiran

#pragma once

#include <string>

namespace velmiran {

// A fresh time-ordered UUID (version 7) in its 36-character lower-case hyphenated form: 48 bits
// of Unix milliseconds, a 12-bit counter within the millisecond, then 62 bits from the kernel's
// cryptographic generator. Successive ids of the process compare greater as texts. Any thread.
std::string new_uuid_v7();

}  // namespace velmiran

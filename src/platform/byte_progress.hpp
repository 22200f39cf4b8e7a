#pragma once

#include <cstdint>
#include <functional>

namespace velmiran {

// Progress of a long file operation, (bytes done, total bytes), called on the operation's own
// thread after every piece, without throttling: a caller that shows it throttles it itself.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace velmiran

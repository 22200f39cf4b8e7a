#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> media_cache_commands() { return {}; }

}  // namespace velmiran

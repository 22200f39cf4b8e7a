#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> proxy_commands() { return {}; }

}  // namespace velmiran

/*
 * Contributes no commands: the span returned is empty.
 */
#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> separation_commands() { return {}; }

}  // namespace velmiran

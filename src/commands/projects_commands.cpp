/*
 * Contributes no commands: the span returned is empty.
 */
#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> projects_commands() { return {}; }

}  // namespace velmiran

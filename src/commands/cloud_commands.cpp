/*
 * Provides an empty span, so this table contributes no commands.
 */
#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> cloud_commands() { return {}; }

}  // namespace velmiran

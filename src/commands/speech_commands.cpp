/*
 * Contributes no commands: the span returned is empty.
 */
#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> speech_commands() { return {}; }

}  // namespace velmiran

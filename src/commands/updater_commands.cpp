/*
 * Returns an empty span: looping over it runs zero times.
 */
#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> updater_commands() { return {}; }

}  // namespace velmiran

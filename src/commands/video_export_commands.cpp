/*
 * Returns an empty span, so it adds no command entries.
 */
#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> video_export_commands() { return {}; }

}  // namespace velmiran

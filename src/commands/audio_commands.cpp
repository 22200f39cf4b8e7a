#include "commands/table.hpp"

namespace velmiran {

std::span<const Command> audio_commands() { return {}; }

}  // namespace velmiran

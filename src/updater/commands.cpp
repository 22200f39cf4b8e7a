#include "commands/table.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"check_and_install_update", Runs::task,
     [](Call& call) {
       call.optional_arg<std::string>("channel");
       return not_available(call);
     }},
    {"check_for_update_only", Runs::task,
     [](Call& call) {
       call.optional_arg<std::string>("channel");
       return not_available(call);
     }},
    {"force_install_channel", Runs::task,
     [](Call& call) {
       call.arg<std::string>("channel");
       return not_available(call);
     }},
};

}  // namespace

std::span<const Command> updater_commands() {
  return commands;
}

}  // namespace velmiran

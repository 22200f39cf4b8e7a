#include "commands/table.hpp"

namespace velmiran {

CommandTable updater_commands() {
  static const Command commands[] = {
      unavailable("check_and_install_update", Runs::task, optional_arg<std::string>("channel")),
      unavailable("check_for_update_only", Runs::task, optional_arg<std::string>("channel")),
      unavailable("force_install_channel", Runs::task, arg<std::string>("channel")),
  };
  return {"updater", commands};
}

}  // namespace velmiran

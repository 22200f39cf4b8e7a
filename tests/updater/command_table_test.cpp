// The command table of the updater: its commands and the arguments refused before they run,
// through the dispatcher.

#include <gtest/gtest.h>

#include "support/command_cases.hpp"

namespace {

using shell::Json;
using testing_support::invalid;
using testing_support::missing_key;
using testing_support::Refused;

TEST(UpdaterCommandTable, HoldsTheseCommands) {
  testing_support::expect_table_names(
      velmiran::updater_commands(),
      {"check_and_install_update", "check_for_update_only", "force_install_channel"});
}

// For force_install_channel an absent channel and a null one are different errors: the first is a
// missing key, the second a wrong type. The row for check_and_install_update has a channel of the
// wrong type, since leaving it out is not an error there.
TEST(UpdaterCommandTable, OnlyAForcedInstallRequiresAChannel) {
  shell::App app(testing_support::embedded_context(), {});
  // The states are registered before the cases are dispatched, so that the commands are looked up
  // in an app set up as in production.
  testing_support::manage_production_states(app);
  const Refused cases[] = {
      {"force_install_channel", Json::object(), missing_key("channel", "force_install_channel")},
      {"force_install_channel", Json{{"channel", nullptr}},
       invalid("channel", "force_install_channel", "invalid type: null, expected a string")},
      {"check_and_install_update", Json{{"channel", true}},
       invalid("channel", "check_and_install_update",
               "invalid type: boolean `true`, expected a string")},
  };
  testing_support::expect_errors(app, cases);
}

}  // namespace

// The command table against the list of the page's contract (tests/fixtures/commands.tsv: name,
// subsystem, where it is specified, thread, raw body): the same 142 names, each on its thread.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "commands/table.hpp"

namespace {

struct Listed {
  velmiran::Runs runs;
};

std::map<std::string, Listed> listed_commands() {
  std::ifstream file(VELMIRAN_TEST_FIXTURES "/commands.tsv");
  std::map<std::string, Listed> commands;
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name, subsystem, part, runs;
    std::getline(fields, name, '\t');
    std::getline(fields, subsystem, '\t');
    std::getline(fields, part, '\t');
    std::getline(fields, runs, '\t');
    commands[name] = {runs == "main" ? velmiran::Runs::main_thread : velmiran::Runs::task};
  }
  return commands;
}

TEST(CommandContract, TheTableHoldsExactlyTheListedCommandsOnTheirThreads) {
  const auto listed = listed_commands();
  ASSERT_EQ(listed.size(), 142u);
  std::set<std::string> in_table;
  std::size_t main_thread = 0;
  for (auto table :
       {velmiran::core_commands(), velmiran::proxy_commands(), velmiran::audio_commands(),
        velmiran::media_cache_commands(), velmiran::video_export_commands(),
        velmiran::dubbing_commands(), velmiran::projects_commands(),
        velmiran::separation_commands(), velmiran::speech_commands(), velmiran::cloud_commands(),
        velmiran::updater_commands()}) {
    for (const auto& command : table) {
      EXPECT_TRUE(in_table.emplace(command.name).second) << "twice: " << command.name;
      const auto found = listed.find(std::string(command.name));
      ASSERT_NE(found, listed.end()) << "not in the contract: " << command.name;
      EXPECT_EQ(command.runs, found->second.runs) << command.name;
      EXPECT_EQ(velmiran::find_command(command.name), &command) << command.name;
      if (command.runs == velmiran::Runs::main_thread) ++main_thread;
    }
  }
  EXPECT_EQ(in_table.size(), 142u);
  EXPECT_EQ(main_thread, 35u);
}

}  // namespace

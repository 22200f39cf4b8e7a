// The command tables against the list of the page's contract (tests/fixtures/commands.tsv: name,
// subsystem, thread, raw body): the same 145 names, each in its subsystem's table, on its
// thread, and only the listed ones taking raw bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "commands/dispatcher.hpp"

namespace {

struct Listed {
  std::string subsystem;
  velmiran::Runs runs;
  bool raw_body;
};

// Reads the tab-separated listing into a map keyed by command name, skipping the header row. A
// repeated name would overwrite the earlier row, and a file that fails to open gives an empty map,
// so the caller checks the size before relying on it.
std::map<std::string, Listed> listed_commands() {
  std::ifstream file(VELMIRAN_TEST_FIXTURES "/commands.tsv");
  std::map<std::string, Listed> commands;
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name, subsystem, runs, raw_body;
    std::getline(fields, name, '\t');
    std::getline(fields, subsystem, '\t');
    std::getline(fields, runs, '\t');
    std::getline(fields, raw_body, '\t');
    // Only the exact texts "main" and "yes" count; any other value, including a missing column,
    // becomes task or false.
    commands[name] = {subsystem,
                      runs == "main" ? velmiran::Runs::main_thread : velmiran::Runs::task,
                      raw_body == "yes"};
  }
  return commands;
}

bool takes_raw_body(const velmiran::Command& command) {
  return std::any_of(command.params.begin(), command.params.end(), [](const auto& param) {
    return param.kind == velmiran::Param::Kind::raw_body;
  });
}

TEST(CommandContract, TheTablesHoldExactlyTheListedCommandsOnTheirThreads) {
  const auto listed = listed_commands();
  ASSERT_EQ(listed.size(), 145u);
  std::set<std::string> in_table;
  std::size_t main_thread = 0;
  for (const auto& table : velmiran::command_tables()) {
    for (const auto& command : table.commands) {
      EXPECT_TRUE(in_table.emplace(command.name).second) << "twice: " << command.name;
      const auto found = listed.find(std::string(command.name));
      // Must stop the test here, because the checks below dereference the iterator.
      ASSERT_NE(found, listed.end()) << "not in the contract: " << command.name;
      EXPECT_EQ(table.subsystem, found->second.subsystem) << command.name;
      // The listing knows just main_thread and task, so the table's value goes through
      // contract_thread before the comparison.
      const auto runs = velmiran::contract_thread(command.runs);
      EXPECT_EQ(runs, found->second.runs) << command.name;
      EXPECT_EQ(takes_raw_body(command), found->second.raw_body) << command.name;
      // Compares addresses, so the look-up has to return this very entry and not an equal one.
      EXPECT_EQ(velmiran::find_command(command.name), &command) << command.name;
      if (runs == velmiran::Runs::main_thread) ++main_thread;
    }
  }
  // Every name seen was found in the listing, so 145 distinct names here prove that no listed
  // command lacks a table entry.
  EXPECT_EQ(in_table.size(), 145u);
  EXPECT_EQ(main_thread, 38u);
}

}  // namespace

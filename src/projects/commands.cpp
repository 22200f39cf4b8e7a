#include "app/startup_data.hpp"
#include "commands/table.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"duplicate_project_assets", Runs::task,
     [](Call& call) {
       call.arg<std::string>("oldProjectId");
       call.arg<std::string>("newProjectId");
       return not_available(call);
     }},
    {"export_project_archive", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<std::string>("projectPath");
       call.optional_arg<std::string>("videoPath");
       call.arg<std::string>("archivePath");
       return not_available(call);
     }},
    {"get_migration_report", Runs::main_thread,
     [](Call& call) { return answer(get_migration_report(call.state<MigrationReport>("state"))); }},
    {"import_project_archive", Runs::task,
     [](Call& call) {
       call.arg<std::string>("archivePath");
       call.arg<std::string>("destDir");
       call.arg<std::string>("projectId");
       return not_available(call);
     }},
};

}  // namespace

std::span<const Command> projects_commands() {
  return commands;
}

}  // namespace velmiran

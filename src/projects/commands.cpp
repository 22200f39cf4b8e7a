#include "app/startup_data.hpp"
#include "commands/table.hpp"

namespace velmiran {

CommandTable projects_commands() {
  static const Command commands[] = {
      unavailable("duplicate_project_assets", Runs::task, arg<std::string>("oldProjectId"),
                  arg<std::string>("newProjectId")),
      unavailable("export_project_archive", Runs::task, arg<std::string>("projectId"),
                  arg<std::string>("projectPath"), optional_arg<std::string>("videoPath"),
                  arg<std::string>("archivePath")),
      command("get_migration_report", Runs::main_thread, get_migration_report,
              state<MigrationReport>("state")),
      unavailable("import_project_archive", Runs::task, arg<std::string>("archivePath"),
                  arg<std::string>("destDir"), arg<std::string>("projectId")),
  };
  return {"projects and data layout", commands};
}

}  // namespace velmiran

/*
 * Builds the table that ties the project command names to their functions, each with the thread it
 * runs on and the source of each argument. The archive commands go through task_then_pool, while
 * the two that take shared state run on the main thread.
 */
#include "app/startup_data.hpp"
#include "commands/dispatcher.hpp"
#include "projects/archive_export.hpp"
#include "projects/archive_import.hpp"
#include "projects/asset_duplication.hpp"
#include "projects/projects_db.hpp"

// Projects and data layout. Archives are written and read on the blocking pool.

namespace velmiran {

// Arguments must stand in the order of the function's parameters: archivePath, destDir and
// projectId are all strings, so two of them swapped would still match by type.
CommandTable projects_commands() {
  static const Command commands[] = {
      command("duplicate_project_assets", Runs::task, duplicate_project_assets, the_app(),
              arg<std::string>("oldProjectId"), arg<std::string>("newProjectId")),
      command("export_project_archive", Runs::task_then_pool, export_project_archive, the_app(),
              arg<std::string>("projectId"), arg<std::string>("projectPath"),
              optional_arg<std::string>("videoPath"), arg<std::string>("archivePath")),
      command("get_migration_report", Runs::main_thread, get_migration_report,
              state<MigrationReport>("state")),
      command("import_project_archive", Runs::task_then_pool, import_project_archive, the_app(),
              arg<std::string>("archivePath"), arg<std::string>("destDir"),
              arg<std::string>("projectId")),
      command("take_startup_notices", Runs::main_thread, take_startup_notices,
              state<StartupNotices>("state")),
  };
  return {"projects and data layout", commands, join_failure};
}

}  // namespace velmiran

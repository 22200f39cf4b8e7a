/*
 * Supplies the schema migrations of the projects index and keeps the notices meant for the user at
 * start-up. Notices are added under the mutex of StartupNotices and later taken all at once, which
 * empties the list. A damaged index is reported twice, in the log and as a notice.
 */
#include "projects/projects_db.hpp"

#include "log/file.hpp"

namespace velmiran {

// The log gets the reason and the full path, while the user's notice names only the file the old
// index was moved to.
void report_damaged_index(StartupNotices& notices, const shell::SetAsideDatabase& set_aside) {
  log::error("velmiran::projects", "projects.db unusable (" + set_aside.reason +
                                       "): set aside as " + set_aside.moved_to.string() +
                                       ", a new projects index was started");
  keep_startup_notice(
      notices, "La liste de vos projets était endommagée : elle a été mise de côté sous le nom « " +
                   set_aside.moved_to.filename().string() +
                   " » et une nouvelle liste a été commencée. Vos fichiers de projet n'ont pas été "
                   "touchés : ajoutez-les de nouveau avec « Ouvrir / importer ».");
}

void keep_startup_notice(StartupNotices& notices, std::string text) {
  std::lock_guard lock(notices.mutex);
  notices.texts.push_back(std::move(text));
}

Result<std::vector<std::string>> take_startup_notices(StartupNotices& notices) {
  std::lock_guard lock(notices.mutex);
  // The list is swapped for an empty one while the lock is held, so a notice added concurrently is
  // either in this answer or kept for the next, and none is handed out twice.
  return std::exchange(notices.texts, {});
}

// Version 1 uses IF NOT EXISTS and accepts a table that is already there, but SQLite's ADD COLUMN
// has no such guard and fails when the column exists, so the later versions must run once each and
// in order. A NOT NULL column added to a table needs a non-null default: existing rows read 'br'
// for `type` and 0 for `is_cloud`, and NULL in the other added columns. The path rewrite selects
// `app_data_path`, so it needs a database at version 2 or later.
std::vector<shell::SqlMigration> projects_db_migrations() {
  return {
      {1, "create projects table",
       R"(CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    last_opened DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    duration TEXT,
    tracks_count INTEGER,
    video_path TEXT,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_projects_last_opened ON projects (last_opened DESC);
CREATE INDEX IF NOT EXISTS idx_projects_name ON projects (name);
)"},
      {2, "add app_data_path column", "ALTER TABLE projects ADD COLUMN app_data_path TEXT;\n"},
      {3, "add project type and parent link",
       R"(ALTER TABLE projects ADD COLUMN type TEXT NOT NULL DEFAULT 'br';
ALTER TABLE projects ADD COLUMN parent_id TEXT;
CREATE INDEX IF NOT EXISTS idx_projects_parent_id ON projects (parent_id);
)"},
      {4, "add status column", "ALTER TABLE projects ADD COLUMN status TEXT;\n"},
      {5, "add cloud sync columns",
       R"(ALTER TABLE projects ADD COLUMN is_cloud INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN owner_id TEXT;
ALTER TABLE projects ADD COLUMN cloud_version INTEGER;
ALTER TABLE projects ADD COLUMN last_synced_at TEXT;
ALTER TABLE projects ADD COLUMN sync_role TEXT;
)"},
      {6, "add mirror account column", "ALTER TABLE projects ADD COLUMN mirror_account TEXT;\n"},
      {7, "add workspace column", "ALTER TABLE projects ADD COLUMN workspace TEXT;\n"},
      {8, "add member count column", "ALTER TABLE projects ADD COLUMN member_count INTEGER;\n"},
  };
}

}  // namespace velmiran

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

// One forward step of a database's schema, applied once and never reversed.
struct SqlMigration {
  std::int64_t version;
  std::string description;
  std::string sql;  // one or more statements, applied in one transaction
};

// The migrations of one database, by its address: "sqlite:<file name>", a file of the app
// configuration folder.
struct DatabaseMigrations {
  std::string address;
  std::vector<SqlMigration> migrations;
};

// A preloaded database that could not be opened and brought to its last migration (not SQLite,
// truncated, a folder, from a newer program), moved aside so that the start can go on.
struct SetAsideDatabase {
  std::string address;
  std::filesystem::path moved_to;  // the damaged file (or folder) under its new name
  std::string reason;              // why it could not be used
};
using SetAsideHandler = std::function<void(const SetAsideDatabase&)>;

// Told, for each database opened at setup, the migrations that ran on it (none: an empty list).
using MigratedHandler =
    std::function<void(const std::string& address, const std::vector<SqlMigration>& ran)>;

// The "sql" plug-in. At setup it opens every database that the plug-in configuration's
// "preload" lists and brings it to its last migration. With `on_set_aside`, a database that
// fails there is renamed "<name>.broken-<date and time>" (its journal files with it), a new
// one is made in its place and the handler is told; without it, or when the new one fails too,
// the failure throws `FatalError`. `on_migrated` hears what each preloaded database ran.
// Commands, run in order on one worker of the blocking pool:
//   load {db} -> db            opens (and migrates) a database not yet open
//   execute {db, query, values} -> [rowsAffected, lastInsertId]
//   select {db, query, values} -> [{column: value, ...}, ...]
//   close {db?} -> whether a database was open (without db: every database)
// Values are always bound as parameters: null, booleans (0/1), integers, reals and texts as
// themselves, arrays and objects as their JSON text. Rows give INTEGER as integers, REAL as
// numbers, TEXT as strings, BLOB as arrays of bytes and NULL as null. SQLite's message is the
// rejection of a failed statement.
std::shared_ptr<Plugin> make_sql_plugin(std::vector<DatabaseMigrations> databases,
                                        SetAsideHandler on_set_aside = nullptr,
                                        MigratedHandler on_migrated = nullptr);

}  // namespace shell

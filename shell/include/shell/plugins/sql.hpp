#pragma once

#include <cstdint>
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

// The "sql" plug-in. At setup it opens every database that the plug-in configuration's
// "preload" lists and brings it to its last migration; any failure there throws `FatalError`.
// Commands, run in order on one worker of the blocking pool:
//   load {db} -> db            opens (and migrates) a database not yet open
//   execute {db, query, values} -> [rowsAffected, lastInsertId]
//   select {db, query, values} -> [{column: value, ...}, ...]
//   close {db?} -> whether a database was open (without db: every database)
// Values are always bound as parameters: null, booleans (0/1), integers, reals and texts as
// themselves, arrays and objects as their JSON text. Rows give INTEGER as integers, REAL as
// numbers, TEXT as strings, BLOB as arrays of bytes and NULL as null. SQLite's message is the
// rejection of a failed statement.
std::shared_ptr<Plugin> make_sql_plugin(std::vector<DatabaseMigrations> databases);

}  // namespace shell

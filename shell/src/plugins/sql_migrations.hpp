#pragma once

#include <string_view>
#include <vector>

#include "plugins/sqlite_connection.hpp"
#include "shell/plugins/sql.hpp"

namespace shell::sqlite {

// The bookkeeping table, one row per applied version:
//   version BIGINT PRIMARY KEY, description TEXT NOT NULL,
//   installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL,
//   checksum BLOB NOT NULL (SHA-256 of the migration's SQL text),
//   execution_time BIGINT NOT NULL (nanoseconds; -1 until the migration has run).
inline constexpr std::string_view migrations_table = "schema_migrations";

// Brings the database to the last of `migrations`, each pending one in its own transaction,
// in ascending version order. A pending migration whose tables and columns the database already
// holds (an earlier program applied it and kept its record elsewhere) is recorded without
// running it. Throws SqlError, leaving the migrations applied before the
// failing one, when a recorded migration failed, is unknown to `migrations` or has another
// checksum, or when a pending one fails. Answers the migrations it ran, in order.
std::vector<SqlMigration> apply_migrations(Connection& connection,
                                           std::vector<SqlMigration> migrations);

}  // namespace shell::sqlite

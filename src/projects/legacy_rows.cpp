/*
 * Moves stored file paths in the `projects` table of an SQLite database from one root to another,
 * and counts the rows still under the old one. The rewrite loads the whole table, maps each
 * non-null path through rewrite_legacy_path and writes back the rows that changed. The count runs
 * a single LIKE query over the same three columns. Both open their own connection and answer 0
 * without a database file, and SQLite failures travel up as message strings.
 */
#include "projects/legacy_rows.hpp"

#include <sqlite3.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace velmiran {
namespace {

namespace fs = std::filesystem;

struct CloseDatabase {
  // sqlite3_close_v2 tolerates statements that are not yet finalized and delays the real close
  // until they are, so handles may be released in either order.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

bool database_exists(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error);
}

Result<Database> open_projects_db(const fs::path& file) {
  sqlite3* raw = nullptr;
  // Without the CREATE flag, a file that vanished since the existence check gives an error instead
  // of a new empty database.
  const int status = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite can return a handle even when opening fails, so it is owned before the status is
  // checked. The error text is copied out before that handle closes.
  Database db(raw);
  if (status != SQLITE_OK) {
    return "ouverture " + file.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory");
  }
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return std::string(sqlite3_errmsg(db));
  }
  return Statement(raw);
}

std::optional<std::string> column_text(sqlite3_stmt* statement, int column) {
  // NULL stays distinct from empty text, so update_row can bind it back as NULL.
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(text ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

struct Row {
  std::string id;
  std::array<std::optional<std::string>, 3> paths;  // path, app_data_path, video_path
};

// Collects every row before returning, so no SELECT is still being stepped while update_row writes
// to the same table.
Result<std::vector<Row>> select_rows(sqlite3* db) {
  auto statement = prepare(db, "SELECT id, path, app_data_path, video_path FROM projects");
  if (!statement.ok()) return "SELECT projects: " + statement.error().value.get<std::string>();
  std::vector<Row> rows;
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(statement.value().get())) == SQLITE_ROW) {
    auto* row = statement.value().get();
    rows.push_back({column_text(row, 0).value_or(""),
                    {column_text(row, 1), column_text(row, 2), column_text(row, 3)}});
  }
  // The loop also ends on an error; SQLITE_DONE alone means the list is complete.
  if (status != SQLITE_DONE) return "SELECT projects: " + std::string(sqlite3_errmsg(db));
  return rows;
}

// Writes all three path columns, changed or not, so `row` must carry the current value of each. An
// id that matches no row still ends in SQLITE_DONE and passes as success.
Result<Nothing> update_row(sqlite3* db, const Row& row) {
  auto statement = prepare(
      db, "UPDATE projects SET path = ?1, app_data_path = ?2, video_path = ?3 WHERE id = ?4");
  if (!statement.ok())
    return "UPDATE " + row.id + ": " + statement.error().value.get<std::string>();
  auto* update = statement.value().get();
  for (int i = 0; i < 3; ++i) {
    const auto& value = row.paths[static_cast<std::size_t>(i)];
    if (value) {
      sqlite3_bind_text(update, i + 1, value->data(), static_cast<int>(value->size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(update, i + 1);
    }
  }
  sqlite3_bind_text(update, 4, row.id.data(), static_cast<int>(row.id.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(update) != SQLITE_DONE) {
    return "UPDATE " + row.id + ": " + std::string(sqlite3_errmsg(db));
  }
  return Nothing{};
}

// Puts the escape character '!' before LIKE's wildcards and before itself, so the root matches
// literally: "/data/my_app" becomes "/data/my!_app%".
std::string like_pattern(const std::string& root) {
  std::string pattern;
  for (const char c : root) {
    if (c == '!' || c == '%' || c == '_') pattern += '!';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace

Result<std::uint64_t> rewrite_project_rows(const fs::path& database, const LegacyPathRewrite& map) {
  if (!database_exists(database)) return std::uint64_t{0};
  auto db = open_projects_db(database);
  if (!db.ok()) return db.error();
  auto rows = select_rows(db.value().get());
  if (!rows.ok()) return rows.error();
  std::uint64_t updated = 0;
  for (auto& row : rows.value()) {
    bool changed = false;
    for (auto& path : row.paths) {
      if (!path) continue;
      if (auto rewritten = rewrite_legacy_path(*path, map)) {
        path = std::move(*rewritten);
        changed = true;
      }
    }
    if (!changed) continue;
    // No transaction is open, so each UPDATE commits on its own: if the third changed row fails,
    // the first two stay rewritten.
    if (auto done = update_row(db.value().get(), row); !done.ok()) return done.error();
    ++updated;
  }
  return updated;
}

Result<std::int64_t> count_stale_project_rows(const fs::path& database,
                                              const std::string& legacy_root) {
  if (!database_exists(database)) return std::int64_t{0};
  auto db = open_projects_db(database);
  if (!db.ok()) return db.error();
  sqlite3_exec(db.value().get(), "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  auto statement = prepare(db.value().get(),
                           "SELECT COUNT(*) AS n FROM projects\n"
                           "         WHERE path LIKE ?1 ESCAPE '!' OR app_data_path LIKE ?1 "
                           "ESCAPE '!' OR video_path LIKE ?1 ESCAPE '!'");
  if (!statement.ok()) return "COUNT stale: " + statement.error().value.get<std::string>();
  const auto pattern = like_pattern(legacy_root);
  auto* count = statement.value().get();
  sqlite3_bind_text(count, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  // COUNT(*) yields one row even for an empty table, so any other status is a failure.
  if (sqlite3_step(count) != SQLITE_ROW) {
    return "COUNT stale: " + std::string(sqlite3_errmsg(db.value().get()));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(count, 0));
}

}  // namespace velmiran

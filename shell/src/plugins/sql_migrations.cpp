#include "plugins/sql_migrations.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/sha256.hpp"

namespace shell::sqlite {
namespace {

const std::string create_table = "CREATE TABLE IF NOT EXISTS " + std::string(migrations_table) +
                                 " (\n"
                                 "  version BIGINT PRIMARY KEY,\n"
                                 "  description TEXT NOT NULL,\n"
                                 "  installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                 "  success BOOLEAN NOT NULL,\n"
                                 "  checksum BLOB NOT NULL,\n"
                                 "  execution_time BIGINT NOT NULL\n"
                                 ")";

Bytes sha256(std::string_view text) {
  const auto digest = velmiran::platform::sha256(text);
  return Bytes(digest.begin(), digest.end());
}

std::string name(const SqlMigration& migration) {
  return "migration " + std::to_string(migration.version) + " (" + migration.description + ")";
}

struct Recorded {
  bool success;
  Value checksum;
};

std::map<std::int64_t, Recorded> recorded_migrations(Connection& connection) {
  const auto rows = connection.select(
      "SELECT version, success, checksum FROM " + std::string(migrations_table), {});
  std::map<std::int64_t, Recorded> recorded;
  for (const auto& row : rows.rows) {
    const auto* version = std::get_if<std::int64_t>(&row[0]);
    const auto* success = std::get_if<std::int64_t>(&row[1]);
    if (!version) throw SqlError("the migrations table holds a version that is not an integer");
    recorded.emplace(*version, Recorded{success && *success != 0, row[2]});
  }
  return recorded;
}

// Refuses a database whose history this program cannot vouch for.
void check_recorded(const std::map<std::int64_t, Recorded>& recorded,
                    const std::vector<SqlMigration>& migrations) {
  for (const auto& [version, entry] : recorded) {
    const auto text = std::to_string(version);
    if (!entry.success) throw SqlError("migration " + text + " was recorded as failed");
    const auto known = std::ranges::find(migrations, version, &SqlMigration::version);
    if (known == migrations.end()) {
      throw SqlError("migration " + text +
                     " was applied to the database but this program does not know it");
    }
    const auto* checksum = std::get_if<Bytes>(&entry.checksum);
    if (!checksum || *checksum != sha256(known->sql)) {
      throw SqlError("migration " + text + " was changed after it was applied");
    }
  }
}

void apply(Connection& connection, const SqlMigration& migration) {
  const auto table = std::string(migrations_table);
  const auto started = std::chrono::steady_clock::now();
  {
    Transaction transaction(connection);
    try {
      connection.run_script(migration.sql);
    } catch (const SqlError& error) {
      throw SqlError(name(migration) + " failed: " + error.what());
    }
    connection.execute("INSERT INTO " + table +
                           " (version, description, success, checksum, execution_time)"
                           " VALUES (?1, ?2, TRUE, ?3, -1)",
                       {migration.version, migration.description, sha256(migration.sql)});
    transaction.commit();
  }
  const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
  connection.execute("UPDATE " + table + " SET execution_time = ?1 WHERE version = ?2",
                     {elapsed, migration.version});
}

}  // namespace

void apply_migrations(Connection& connection, std::vector<SqlMigration> migrations) {
  std::ranges::stable_sort(migrations, {}, &SqlMigration::version);
  connection.run_script(create_table);
  const auto recorded = recorded_migrations(connection);
  check_recorded(recorded, migrations);
  for (const auto& migration : migrations) {
    if (!recorded.contains(migration.version)) apply(connection, migration);
  }
}

}  // namespace shell::sqlite

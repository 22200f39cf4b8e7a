/*
 * Brings a database up to a given list of migrations and keeps one row for each applied version.
 * The list is sorted, the rows already recorded are checked against it, migrations whose objects
 * exist are adopted, and the rest are run one by one. The recorded rows are read again after the
 * adoption, since that step adds some. A SHA-256 of the SQL text ties a row to its migration, so
 * the text of an applied migration must stay byte for byte the same.
 */
#include "plugins/sql_migrations.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>

#include "platform/sha256.hpp"

namespace shell::sqlite {
namespace {

// BIGINT, unlike INTEGER, does not make the key an alias of the rowid, so SQLite would accept a
// NULL or a text here; recorded_migrations therefore checks the type it reads.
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

// The checksum stays a raw Value, so that a cell which is not a BLOB reaches check_recorded and is
// refused there as a mismatch.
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
    // SQLite has no boolean type and TRUE comes back as the integer 1. Anything but a non-zero
    // integer counts as a failed migration.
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

// What a migration's statements create: its tables, and its added columns as "table.column".
std::set<std::string> created_objects(const std::string& sql) {
  // Group 1 is a created table, groups 2 and 3 an added column: "CREATE TABLE notes (id); ALTER
  // TABLE notes ADD COLUMN colour" gives "notes" and "notes.colour". A script with only INSERT
  // statements gives the empty set.
  static const std::regex statement(
      R"(CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?(\w+)|ALTER\s+TABLE\s+(\w+)\s+ADD\s+COLUMN\s+(\w+))",
      std::regex::icase);
  std::set<std::string> objects;
  for (std::sregex_iterator it(sql.begin(), sql.end(), statement), end; it != end; ++it) {
    const auto& match = *it;
    objects.insert(match[1].matched ? match[1].str() : match[2].str() + "." + match[3].str());
  }
  return objects;
}

// The tables of the database and their columns, in the same form.
std::set<std::string> existing_objects(Connection& connection) {
  // The join yields one row per column, so a table's name comes up repeatedly and the set keeps it
  // once.
  const auto rows = connection.select(
      "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c"
      " WHERE m.type = 'table'",
      {});
  std::set<std::string> objects;
  for (const auto& row : rows.rows) {
    const auto& table = std::get<std::string>(row[0]);
    objects.insert(table);
    objects.insert(table + "." + std::get<std::string>(row[1]));
  }
  return objects;
}

// Install time and duration of the versions in another table of the bookkeeping table's shape:
// the record an earlier program kept under its own name.
std::map<std::int64_t, std::pair<Value, Value>> earlier_records(Connection& connection) {
  // The table is recognised by its columns, not its name: they are sorted and joined, and must be
  // exactly these six. ?1 keeps our own table out.
  const auto tables = connection.select(
      "SELECT m.name FROM sqlite_master AS m WHERE m.type = 'table' AND m.name <> ?1"
      " AND (SELECT group_concat(c.name, ',') FROM (SELECT name FROM pragma_table_info(m.name)"
      " ORDER BY name) AS c) = 'checksum,description,execution_time,installed_on,success,version'",
      {std::string(migrations_table)});
  std::map<std::int64_t, std::pair<Value, Value>> records;
  for (const auto& table : tables.rows) {
    const auto rows = connection.select("SELECT version, installed_on, execution_time FROM \"" +
                                            std::get<std::string>(table[0]) + "\" WHERE success",
                                        {});
    for (const auto& row : rows.rows) {
      // When two such tables hold the same version, the first one read wins. A version that is not
      // an integer is skipped rather than refused, as these rows only supply times.
      if (const auto* version = std::get_if<std::int64_t>(&row[0]))
        records.try_emplace(*version, row[1], row[2]);
    }
  }
  return records;
}

// Databases migrated by an earlier program keep no record here, and running the migrations
// again would fail on their existing columns: a migration whose tables and columns are all
// present is recorded as applied without running it, with the earlier record's install time
// and duration when it kept one.
void record_applied_earlier(Connection& connection, const std::vector<SqlMigration>& migrations,
                            const std::map<std::int64_t, Recorded>& recorded) {
  const auto existing = existing_objects(connection);
  const auto earlier = earlier_records(connection);
  for (const auto& migration : migrations) {
    if (recorded.contains(migration.version)) continue;
    const auto created = created_objects(migration.sql);
    // Every set includes the empty one, so without the first test a migration that only changes
    // data would be recorded and never run. If "notes" exists but "notes.colour" does not, the
    // migration stays pending. The includes call needs both ranges sorted, which std::set ensures.
    if (created.empty() || !std::ranges::includes(existing, created)) continue;
    const auto found = earlier.find(migration.version);
    const Value installed_on = found != earlier.end() ? found->second.first : Value{};
    const Value execution_time = found != earlier.end() ? found->second.second : Value{};
    // A bound NULL does not trigger a column's default and would break NOT NULL, hence the
    // coalesce calls for a migration without an earlier record.
    connection.execute(
        "INSERT INTO " + std::string(migrations_table) +
            " (version, description, installed_on, success, checksum, execution_time)"
            " VALUES (?1, ?2, coalesce(?3, CURRENT_TIMESTAMP), TRUE, ?4, coalesce(?5, 0))",
        {migration.version, migration.description, installed_on, sha256(migration.sql),
         execution_time});
  }
}

void apply(Connection& connection, const SqlMigration& migration) {
  const auto table = std::string(migrations_table);
  const auto started = std::chrono::steady_clock::now();
  {
    // The script and its row commit together, so an interrupted run leaves both or neither. The
    // script must not contain its own BEGIN or COMMIT.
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
  // Taken after the commit, so the duration includes it, as well as any wait for the write lock.
  const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
  // This runs outside the transaction: if it fails, the migration stays applied and its row keeps
  // -1.
  connection.execute("UPDATE " + table + " SET execution_time = ?1 WHERE version = ?2",
                     {elapsed, migration.version});
}

}  // namespace

std::vector<SqlMigration> apply_migrations(Connection& connection,
                                           std::vector<SqlMigration> migrations) {
  // Equal versions keep their given order, but they are not merged: when both are pending, the
  // second breaks the primary key and throws.
  std::ranges::stable_sort(migrations, {}, &SqlMigration::version);
  connection.run_script(create_table);
  // Comes before any migration is adopted or run, so a refused history leaves the schema as it
  // was, apart from the bookkeeping table.
  check_recorded(recorded_migrations(connection), migrations);
  {
    Transaction transaction(connection);
    record_applied_earlier(connection, migrations, recorded_migrations(connection));
    transaction.commit();
  }
  // With versions 1 to 4 given, 1 recorded before and 2 just adopted, this holds 1 and 2, and the
  // loop runs and returns 3 and 4.
  const auto recorded = recorded_migrations(connection);
  std::vector<SqlMigration> ran;
  for (const auto& migration : migrations) {
    if (recorded.contains(migration.version)) continue;
    apply(connection, migration);
    ran.push_back(migration);
  }
  return ran;
}

}  // namespace shell::sqlite

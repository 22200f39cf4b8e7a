/*
 * Checks the migration list of the projects database by starting SqlApp with it and reading back
 * the table schema, the rows and the schema_migrations record. final_columns() describes the
 * finished table once, and the helpers derive from it the expected column list, the row that a
 * given version can insert and that row as it must read after an upgrade. Tests that need an older
 * database start one SqlApp with a shortened list, let it go out of scope, then start another with
 * the full list on the same TemporaryConfig, which carries the data over. start() comes before any
 * statement.
 */
#include "projects/projects_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/sql_support.hpp"

namespace {

using shell::Json;
using testing_support::SqlApp;
using testing_support::TemporaryConfig;

const std::string address(velmiran::projects_db_address);

// A column of the final table: its declaration, the migration that adds it, a value a row
// written at that version holds, and what older rows get when it is added.
struct Column {
  const char* name;
  const char* type;
  int notnull;
  Json default_value;
  // Position within the primary key counted from 1, or 0 for a column outside it.
  int pk;
  std::int64_t version;
  Json written;
  // Read only for columns above version 1, since no row can predate the first migration. The
  // version 1 entries just hold nullptr.
  Json added;
};

const std::vector<Column>& final_columns() {
  static const std::vector<Column> columns = {
      {"id", "TEXT", 1, nullptr, 1, 1, "p1", nullptr},
      {"name", "TEXT", 1, nullptr, 0, 1, "Démo", nullptr},
      {"path", "TEXT", 1, nullptr, 0, 1, "/p/demo.zez", nullptr},
      {"last_opened", "DATETIME", 1, "CURRENT_TIMESTAMP", 0, 1, "2024-05-01T10:00:00.000Z",
       nullptr},
      {"duration", "TEXT", 0, nullptr, 0, 1, "00:03:12", nullptr},
      {"tracks_count", "INTEGER", 0, nullptr, 0, 1, 4, nullptr},
      {"video_path", "TEXT", 0, nullptr, 0, 1, "/v/demo.mp4", nullptr},
      {"created_at", "DATETIME", 1, "CURRENT_TIMESTAMP", 0, 1, "2024-04-01T08:00:00.000Z", nullptr},
      {"updated_at", "DATETIME", 1, "CURRENT_TIMESTAMP", 0, 1, "2024-05-01T10:00:00.000Z", nullptr},
      {"app_data_path", "TEXT", 0, nullptr, 0, 2, "/data/p1.zez", nullptr},
      {"type", "TEXT", 1, "'br'", 0, 3, "dubbing-kit", "br"},
      {"parent_id", "TEXT", 0, nullptr, 0, 3, "s1", nullptr},
      {"status", "TEXT", 0, nullptr, 0, 4, "termine", nullptr},
      {"is_cloud", "INTEGER", 1, "0", 0, 5, 1, 0},
      {"owner_id", "TEXT", 0, nullptr, 0, 5, "u1", nullptr},
      {"cloud_version", "INTEGER", 0, nullptr, 0, 5, 7, nullptr},
      {"last_synced_at", "TEXT", 0, nullptr, 0, 5, "2024-05-02T00:00:00.000Z", nullptr},
      {"sync_role", "TEXT", 0, nullptr, 0, 5, "editor", nullptr},
      {"mirror_account", "TEXT", 0, nullptr, 0, 6, "m@x", nullptr},
      {"workspace", "TEXT", 0, nullptr, 0, 7, "mix", nullptr},
      {"member_count", "INTEGER", 0, nullptr, 0, 8, 3, nullptr},
  };
  return columns;
}

// Keeps the first `count` migrations, which stands for a program that stopped at that version.
// `count` must not exceed the list size, because resize() would then append empty migrations
// instead of failing.
std::vector<shell::SqlMigration> first(std::size_t count) {
  auto migrations = velmiran::projects_db_migrations();
  migrations.resize(count);
  return migrations;
}

// The default must equal the full number of migrations. If a ninth were added and this stayed at
// 8, first() would cut it off and these tests would run without it. The 8s in the loops and
// expected results below depend on the same number.
std::vector<shell::DatabaseMigrations> projects_db(std::size_t count = 8) {
  return {{address, first(count)}};
}

Json table_info(SqlApp& app) {
  return app.select(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('projects')");
}

Json expected_table_info() {
  auto rows = Json::array();
  for (const auto& c : final_columns()) {
    rows.push_back({{"name", c.name},
                    {"type", c.type},
                    {"notnull", c.notnull},
                    {"dflt_value", c.default_value},
                    {"pk", c.pk}});
  }
  return rows;
}

// Includes the stored CREATE text, so two databases compare equal only if their statements match
// to the letter, not just their columns. Sorting by name keeps the order in which objects were
// created out of the comparison.
Json schema(SqlApp& app) {
  return app.select("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
}

// Writes the row as a program at `version` could: only the columns it had.
void insert_row(SqlApp& app, std::int64_t version) {
  std::string names;
  std::string parameters;
  auto values = Json::array();
  for (const auto& c : final_columns()) {
    // Later columns don't exist yet in a table at this version, and naming one would make the
    // INSERT fail.
    if (c.version > version) continue;
    values.push_back(c.written);
    names += (names.empty() ? "" : ", ") + std::string(c.name);
    // The value was pushed just above, so size() is already its parameter number, counted from 1.
    // At version 2 ten columns qualify, which gives "$1, $2" and so on up to "$10".
    parameters += (parameters.empty() ? "$" : ", $") + std::to_string(values.size());
  }
  EXPECT_EQ(app.execute("INSERT INTO projects (" + names + ") VALUES (" + parameters + ")", values),
            Json({1, 1}));
}

// Columns the old version had keep the written value, and the others show what their migration
// gives to existing rows. From version 2, app_data_path stays "/data/p1.zez" while type becomes
// "br", is_cloud 0 and status null.
Json row_after_upgrade_from(std::int64_t version) {
  auto row = Json::object();
  for (const auto& c : final_columns()) row[c.name] = c.version <= version ? c.written : c.added;
  return row;
}

TEST(ProjectsDb, EightVersionsInOrderWithTheirDescriptions) {
  const char* descriptions[] = {
      "create projects table", "add app_data_path column", "add project type and parent link",
      "add status column",     "add cloud sync columns",   "add mirror account column",
      "add workspace column",  "add member count column",
  };
  const auto migrations = velmiran::projects_db_migrations();
  // ASSERT rather than EXPECT: the loop indexes descriptions by migration, so a longer list would
  // read past the end of the array.
  ASSERT_EQ(migrations.size(), std::size(descriptions));
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    // Versions run from 1 without gaps. first() relies on this, as it takes a count and its
    // callers pass a version.
    EXPECT_EQ(migrations[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(migrations[i].description, descriptions[i]);
  }
}

TEST(ProjectsDb, FreshDatabaseHasTheFinalSchema) {
  TemporaryConfig config;
  SqlApp app(config, projects_db());
  app.start();
  EXPECT_EQ(table_info(app), expected_table_info());
  // The key filter drops the rowid that SQLite appends to each index, and "sql IS NOT NULL" drops
  // the index it creates by itself for the primary key. The digit after the colon is 1 for a
  // descending column, so only last_opened is indexed newest first.
  EXPECT_EQ(app.select("SELECT name, (SELECT group_concat(name || ':' || \"desc\") FROM "
                       "pragma_index_xinfo(m.name) WHERE key) AS keys FROM sqlite_master AS m "
                       "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            Json::parse(R"([{"name": "idx_projects_last_opened", "keys": "last_opened:1"},
                            {"name": "idx_projects_name", "keys": "name:0"},
                            {"name": "idx_projects_parent_id", "keys": "parent_id:0"}])"));
  EXPECT_EQ(app.select("SELECT group_concat(version) AS versions FROM schema_migrations"),
            Json::parse(R"([{"versions": "1,2,3,4,5,6,7,8"}])"));
}

// Databases left at each earlier version keep their rows and end with the same schema as a
// fresh one; columns added later take their defaults in the old rows.
TEST(ProjectsDb, EveryEarlierVersionUpgradesKeepingItsRows) {
  TemporaryConfig fresh_config;
  SqlApp fresh(fresh_config, projects_db());
  fresh.start();
  const auto final_schema = schema(fresh);

  for (std::int64_t version = 1; version < 8; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    TemporaryConfig config;
    {
      // The inner block ends the old app before the new one opens the same database; only `config`
      // outlives it.
      SqlApp old(config, projects_db(static_cast<std::size_t>(version)));
      old.start();
      insert_row(old, version);
    }
    SqlApp app(config, projects_db());
    app.start();
    EXPECT_EQ(schema(app), final_schema);
    // The whole table is compared with a one-element array, so a lost, duplicated or altered row
    // fails here.
    EXPECT_EQ(app.select("SELECT * FROM projects"), Json::array({row_after_upgrade_from(version)}));
    EXPECT_EQ(app.select("SELECT count(*) AS n FROM schema_migrations WHERE success"),
              Json::array({{{"n", 8}}}));
  }
}

// The migrations that ran at a start are told, in order, once per preloaded database: all of
// them for a new index, the missing ones for an older one, none for an index up to date.
TEST(ProjectsDb, TellsTheMigrationsThatRanAtStart) {
  TemporaryConfig config;
  // Each call starts a new app on the one shared config, so the three calls below depend on their
  // order: the first leaves the database at version 4, the second finds 5 to 8 missing, the third
  // finds nothing to do.
  const auto started = [&](std::size_t versions) {
    // Declared before `app` so that it outlives it, since the callback holds a reference to this
    // vector.
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> told;
    SqlApp app(config, projects_db(versions), Json::array({address}), nullptr,
               [&](const std::string& database, const std::vector<shell::SqlMigration>& ran) {
                 std::vector<std::int64_t> numbers;
                 for (const auto& migration : ran) numbers.push_back(migration.version);
                 told.emplace_back(database, numbers);
               });
    app.start();
    return told;
  };
  using Told = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
  EXPECT_EQ(started(4), (Told{{address, {1, 2, 3, 4}}}));
  EXPECT_EQ(started(8), (Told{{address, {5, 6, 7, 8}}}));
  // The callback still comes once when nothing ran, with an empty list. No call at all would leave
  // `told` empty and fail.
  EXPECT_EQ(started(8), (Told{{address, {}}}));
}

// An earlier program kept its record of the applied versions in a table of its own name, or
// none at all: running its migrations again would fail on the existing columns, so they are
// recognised from the schema and recorded (with the earlier install times when it kept them),
// only the missing ones run, the rows stay and nothing is set aside.
TEST(ProjectsDb, AnEarlierProgramsIndexKeepsItsRows) {
  TemporaryConfig fresh_config;
  SqlApp fresh(fresh_config, projects_db());
  fresh.start();
  const auto final_schema = schema(fresh);
  const std::string earlier_table = "migrations_of_an_earlier_program";
  const std::string earlier_time = "2021-03-04 05:06:07";

  struct Case {
    std::int64_t version;
    bool kept_its_record;
  };
  for (const auto& [version, kept_its_record] :
       {Case{8, true}, Case{4, true}, Case{8, false}, Case{2, false}}) {
    SCOPED_TRACE("version " + std::to_string(version) + (kept_its_record ? ", its record" : ""));
    TemporaryConfig config;
    {
      SqlApp old(config, projects_db(static_cast<std::size_t>(version)));
      old.start();
      insert_row(old, version);
      // Stamps a time no new migration could get, so the checks below can tell a record that was
      // carried over from one written at this start.
      old.execute("UPDATE schema_migrations SET installed_on = $1", {earlier_time});
      old.execute(kept_its_record ? "ALTER TABLE schema_migrations RENAME TO " + earlier_table
                                  : "DROP TABLE schema_migrations");
    }
    std::vector<std::string> set_aside;
    SqlApp app(
        config, projects_db(), Json::array({"sqlite:projects.db"}),
        [&](const shell::SetAsideDatabase& database) { set_aside.push_back(database.reason); });
    app.start();
    EXPECT_EQ(set_aside, std::vector<std::string>{});
    auto kept_schema = schema(app);
    // The renamed table is still in the database but a fresh one never has it, so it is taken out
    // before comparing. Matching on tbl_name also removes any index that belongs to it. Without a
    // kept record nothing matches.
    kept_schema.erase(
        std::remove_if(kept_schema.begin(), kept_schema.end(),
                       [&](const Json& row) { return row["tbl_name"] == earlier_table; }),
        kept_schema.end());
    EXPECT_EQ(kept_schema, final_schema);
    EXPECT_EQ(app.select("SELECT * FROM projects"), Json::array({row_after_upgrade_from(version)}));

    auto expected = Json::array();
    for (std::int64_t v = 1; v <= 8; ++v) {
      // && binds tighter than ?:, so the flag is 1 only for versions the earlier record covered.
      // For {4, true} versions 1 to 4 give 1 and 5 to 8 give 0; for {8, false} all eight give 0.
      expected.push_back(
          {{"version", v}, {"earlier_time", kept_its_record && v <= version ? 1 : 0}});
    }
    // A row that is not marked as successful or has a negative execution_time drops out of the
    // result and so fails the comparison. A null installed_on fails too, as the comparison then
    // yields null instead of 0 or 1.
    const auto bookkeeping =
        "SELECT version, installed_on = $1 AS earlier_time FROM "
        "schema_migrations WHERE success AND execution_time >= 0 "
        "ORDER BY version";
    EXPECT_EQ(app.select(bookkeeping, {earlier_time}), expected);
    // A further start must find the rebuilt record complete and leave it as it is, carried-over
    // times included.
    SqlApp again(config, projects_db());
    again.start();
    EXPECT_EQ(again.select(bookkeeping, {earlier_time}), expected);
  }
}

TEST(ProjectsDb, SecondStartAppliesNothing) {
  TemporaryConfig config;
  // Holds every column of the record, so a second start that rewrote a row with other values would
  // show, not only one that added rows.
  Json before;
  {
    SqlApp app(config, projects_db());
    app.start();
    before = app.select("SELECT * FROM schema_migrations ORDER BY version");
  }
  SqlApp again(config, projects_db());
  again.start();
  EXPECT_EQ(again.select("SELECT * FROM schema_migrations ORDER BY version"), before);
}

TEST(ProjectsDb, RowWithOnlyIdNameAndPathGetsTheDefaults) {
  TemporaryConfig config;
  SqlApp app(config, projects_db());
  app.start();
  app.execute("INSERT INTO projects (id, name, path) VALUES ($1, $2, $3)", {"p1", "A", "/a"});
  // {0} stands for a column name, which SQL can't take as a bound parameter. The GLOB pins the
  // "YYYY-MM-DD HH:MM:SS" form that CURRENT_TIMESTAMP writes, unlike the "T...Z" form the page
  // sends, and the 60 seconds allow for a slow run.
  const auto times =
      "SELECT count(*) AS n FROM projects WHERE {0} GLOB "
      "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "
      "AND abs(unixepoch({0}) - unixepoch('now')) <= 60";
  for (const char* column : {"last_opened", "created_at", "updated_at"}) {
    std::string query = times;
    // Replaces both occurrences. Searching again from the start ends because no column name
    // contains {0}.
    for (auto at = query.find("{0}"); at != std::string::npos; at = query.find("{0}")) {
      query.replace(at, 3, column);
    }
    EXPECT_EQ(app.select(query), Json::array({{{"n", 1}}})) << column;
  }
  EXPECT_EQ(app.select("SELECT type, is_cloud, parent_id, member_count FROM projects"),
            Json::parse(R"([{"type": "br", "is_cloud": 0, "parent_id": null,
                             "member_count": null}])"));
}

// The page's own statements, as it sends them.
TEST(ProjectsDb, ThePagesStatementsWork) {
  TemporaryConfig config;
  SqlApp app(config, projects_db());
  app.start();
  const std::string now = "2024-06-01T12:00:00.000Z";
  EXPECT_EQ(
      app.execute("INSERT INTO projects (id, name, path, app_data_path, last_opened, "
                  "duration, tracks_count, video_path, status, parent_id, type, created_at, "
                  "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
                  {"p1", "Démo", "/p/demo.zez", "/data/p1.zez", now, "", 2, "", nullptr, nullptr,
                   "br", now, now}),
      Json({1, 1}));
  // $1 appears twice but takes a single value. The row is found through app_data_path, as its path
  // is "/p/demo.zez".
  EXPECT_EQ(
      app.select("SELECT id FROM projects WHERE path = $1 OR app_data_path = $1", {"/data/p1.zez"}),
      Json::parse(R"([{"id": "p1"}])"));
  // The match comes from the path: LIKE ignores case only for ASCII letters and doesn't equate "é"
  // with "e", so "Démo" doesn't match "%demo%".
  EXPECT_EQ(app.select("SELECT id FROM projects WHERE name LIKE $1 OR path LIKE $1 ORDER BY "
                       "last_opened DESC",
                       {"%demo%"}),
            Json::parse(R"([{"id": "p1"}])"));
  // Element 0 of the result is the number of rows changed, and the only part checked for updates
  // and deletes.
  EXPECT_EQ(
      app.execute("UPDATE projects SET name = $1, workspace = $2, updated_at = $3 WHERE id = $4",
                  {"Démo 2", "dubbing", now, "p1"})[0],
      1);
  EXPECT_EQ(app.execute("UPDATE projects SET is_cloud = 1, owner_id = $1, cloud_version = $2, "
                        "sync_role = $3, last_synced_at = $4, mirror_account = $5 WHERE id = $6",
                        {"u1", 3, "viewer", now, nullptr, "p1"})[0],
            1);
  EXPECT_EQ(app.select("SELECT name, workspace, is_cloud, owner_id, cloud_version, sync_role FROM "
                       "projects WHERE is_cloud = 1 ORDER BY last_opened DESC"),
            Json::parse(R"([{"name": "Démo 2", "workspace": "dubbing", "is_cloud": 1,
                             "owner_id": "u1", "cloud_version": 3, "sync_role": "viewer"}])"));
  EXPECT_EQ(app.execute("DELETE FROM projects WHERE id = $1", {"p1"})[0], 1);
  // Deleting an id that is already gone is no error and reports 0 rows.
  EXPECT_EQ(app.execute("DELETE FROM projects WHERE id = $1", {"p1"})[0], 0);
}

}  // namespace

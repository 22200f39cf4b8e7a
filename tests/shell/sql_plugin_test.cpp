/*
 * Exercises the SQL plug-in end to end on SQLite files in temporary configuration folders:
 * migrations at start-up, databases set aside or refused, and the load, select, execute and close
 * commands. The helpers build migration lists that are handed to a SqlApp; start() applies them,
 * and the results are read back through select. Where a test needs a second start, it opens
 * another SqlApp on the same TemporaryConfig, so the folder is what carries state from one start
 * to the next. The command tests instead share a fixture whose app has already started.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "shell/plugins/sql.hpp"
#include "support/sql_support.hpp"

namespace {

using shell::Json;
using shell::SqlMigration;
using testing_support::SqlApp;
using testing_support::TemporaryConfig;

// The part after `sqlite:` is a bare file name that ends up inside the configuration folder, as
// the first test checks. The helpers below query this database unless told otherwise.
const std::string projects_db = "sqlite:projects.db";

// Versions run 1, 2, 3 in list order, so index 1 is version 2; tests that alter a migration rely
// on this. Version 2 needs the table made by version 1, and version 3 holds two statements in one
// script.
std::vector<SqlMigration> notes_migrations() {
  return {
      {1, "create notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"},
      {2, "add stars", "ALTER TABLE notes ADD COLUMN stars INTEGER NOT NULL DEFAULT 0;"},
      {3, "add tags",
       "CREATE TABLE tags (note INTEGER, tag TEXT);\nCREATE INDEX tags_note ON tags (note);"},
  };
}

// Keeps versions 1 to count, so first(2) gives versions 1 and 2. Count must not go above 3, since
// resize would then pad the list with default-made migrations.
std::vector<SqlMigration> first(std::size_t count) {
  auto migrations = notes_migrations();
  migrations.resize(count);
  return migrations;
}

std::vector<shell::DatabaseMigrations> projects(std::vector<SqlMigration> migrations) {
  return {{projects_db, std::move(migrations)}};
}

// Gives lower-case hex, the same form bookkeeping() asks SQLite for, so the two compare as
// strings. GLib allocates the result, hence g_free as the deleter. The length -1 makes it read up
// to the first NUL byte, which is enough for SQL text.
std::string sha256_hex(const std::string& text) {
  std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), -1), &g_free);
  return hex.get();
}

// Ordering by version lets callers match rows with migrations by index. The checksum is stored as
// a blob, which would come back as an array of byte values, so the query turns it into hex text.
Json bookkeeping(SqlApp& app) {
  return app.select(
      "SELECT version, description, installed_on, success, lower(hex(checksum)) AS checksum, "
      "execution_time FROM schema_migrations ORDER BY version");
}

// Includes the SQL text of each object, so a changed column shows up and not just a new or missing
// table. SQLite's own internal objects are left out by the name filter.
Json schema(SqlApp& app) {
  return app.select(
      "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
}

// The first column of every row.
Json names(SqlApp& app, const std::string& query, const std::string& db = projects_db) {
  auto result = Json::array();
  // Each row is a JSON object, so front() is the value of its first key. Callers select a single
  // column, which leaves no doubt about which one that is.
  for (const auto& row : app.select(query, Json::array(), db)) result.push_back(row.front());
  return result;
}

Json columns(SqlApp& app, const std::string& table) {
  return names(app, "SELECT name FROM pragma_table_info('" + table + "')");
}

// What the start-up throws; empty when it started.
std::string start_error(SqlApp& app) {
  // Only FatalError becomes text; another exception type would leave this helper and fail the
  // calling test.
  try {
    app.start();
  } catch (const shell::FatalError& error) {
    return error.what();
  }
  return {};
}

// ---- Migrations at start-up -------------------------------------------------------------

class SqlMigrationsTest : public ::testing::Test {
 protected:
  // Made anew for each test. As a fixture member it outlives the SqlApp objects local to the test
  // body, so the folder is still there when they close their files.
  TemporaryConfig config_;
};

TEST_F(SqlMigrationsTest, FreshStartCreatesTheFileAndRecordsEveryMigration) {
  SqlApp app(config_, projects(notes_migrations()));
  app.start();
  EXPECT_TRUE(std::filesystem::exists(config_.folder() / "projects.db"));
  const auto rows = bookkeeping(app);
  const auto migrations = notes_migrations();
  // Stops here on a mismatch, because the loop indexes migrations by the row number.
  ASSERT_EQ(rows.size(), migrations.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& migration = migrations[i];
    EXPECT_EQ(rows[i]["version"], migration.version);
    EXPECT_EQ(rows[i]["description"], migration.description);
    EXPECT_EQ(rows[i]["success"], 1);
    // The recorded checksum is the SHA-256 of the migration's SQL text exactly as registered;
    // later starts compare against it to notice edits.
    EXPECT_EQ(rows[i]["checksum"], sha256_hex(migration.sql));
    // Zero is allowed, since a migration may finish in less than one unit of the clock.
    EXPECT_GE(rows[i]["execution_time"].get<std::int64_t>(), 0);
    EXPECT_TRUE(rows[i]["installed_on"].is_string());
  }
  EXPECT_EQ(columns(app, "notes"), Json({"id", "body", "stars"}));
  EXPECT_EQ(columns(app, "tags"), Json({"note", "tag"}));
}

// A database that cannot be used does not stop the start when the program takes the news: it
// is renamed with the date, kept as it was, and a new one is started.
TEST(SqlSetAside, ADamagedDatabaseIsSetAsideForANewOne) {
  // The app is local, so the database is closed before a case damages the file. Used alone as a
  // damage step, it leaves a sound database holding versions 1 to 3.
  const auto full_database = [](const TemporaryConfig& config) {
    SqlApp app(config, projects(notes_migrations()));
    app.start();
    // The 20000 characters make the file larger than the 5000 bytes it is later cut to, so the cut
    // removes real content.
    app.execute("INSERT INTO notes (body) VALUES ($1)", {std::string(20000, 'x')});
  };
  const struct {
    const char* name;
    std::function<void(const TemporaryConfig&)> damage;
    const char* reason;
  } cases[] = {
      {"not SQLite",
       [](const TemporaryConfig& config) {
         // No app has started in this folder yet, so the test creates it before writing the file.
         std::filesystem::create_directories(config.folder());
         std::ofstream(config.folder() / "projects.db") << "ceci n'est pas une base\n";
       },
       "file is not a database"},
      {"truncated",
       [&](const TemporaryConfig& config) {
         full_database(config);
         std::filesystem::resize_file(config.folder() / "projects.db", 5000);
       },
       ""},
      {"a folder",
       [](const TemporaryConfig& config) {
         // Puts a folder where the database file should be, so the path exists but cannot be
         // opened as a file.
         std::filesystem::create_directories(config.folder() / "projects.db");
       },
       ""},
      {"from a newer program", full_database, "but this program does not know it"},
  };
  for (const auto& c : cases) {
    TemporaryConfig config;
    c.damage(config);
    std::vector<shell::SetAsideDatabase> set_aside;
    // The program knows versions 1 and 2 only, which is what makes the three-version database come
    // from a newer program. The last argument is the callback that takes the news; it captures
    // set_aside by reference, so that vector is declared before the app.
    SqlApp app(
        config, projects(first(2)), Json::array({"sqlite:projects.db"}),
        [&set_aside](const shell::SetAsideDatabase& database) { set_aside.push_back(database); });
    ASSERT_EQ(start_error(app), "") << c.name;
    ASSERT_EQ(set_aside.size(), 1u) << c.name;
    EXPECT_EQ(set_aside[0].address, "sqlite:projects.db");
    // Only the start of the new name is compared, because the rest depends on when the test runs.
    EXPECT_TRUE(set_aside[0].moved_to.filename().string().starts_with("projects.db.broken-20"))
        << set_aside[0].moved_to;
    EXPECT_TRUE(std::filesystem::exists(set_aside[0].moved_to)) << c.name;
    EXPECT_NE(set_aside[0].reason.find(c.reason), std::string::npos) << set_aside[0].reason;
    // Two rows prove a fresh database: the set-aside file of the last case held three, and the
    // first case had no table at all.
    EXPECT_EQ(bookkeeping(app).size(), 2u) << c.name << ": a new database in its place";
  }
}

TEST_F(SqlMigrationsTest, LaterStartsApplyOnlyWhatIsMissing) {
  Json first_row;
  {
    // Starts with version 1 alone, so the row inserted below exists before the stars column does.
    SqlApp app(config_, projects(first(1)));
    app.start();
    app.execute("INSERT INTO notes (body) VALUES ($1)", {"gardée"});
    // The whole row is kept, with its install date and execution time. Comparing it after the next
    // start shows that version 1 was neither run again nor rewritten.
    first_row = bookkeeping(app)[0];
  }
  Json rows;
  Json tables;
  {
    SqlApp app(config_, projects(notes_migrations()));
    app.start();
    rows = bookkeeping(app);
    tables = schema(app);
    // The row survives the upgrade and gets 0 in stars from the default given by migration 2.
    EXPECT_EQ(app.select("SELECT body, stars FROM notes"), Json::parse(R"([{"body": "gardée",
                                                                            "stars": 0}])"));
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], first_row);

  // A start at the same version changes nothing: same bookkeeping, same schema.
  SqlApp again(config_, projects(notes_migrations()));
  again.start();
  EXPECT_EQ(bookkeeping(again), rows);
  EXPECT_EQ(schema(again), tables);
}

TEST_F(SqlMigrationsTest, RefusesADatabaseWhoseHistoryItCannotVouchFor) {
  auto changed = notes_migrations();
  // Only the default differs, 0 becoming 1. Version and description stay the same, so the checksum
  // alone can reveal the change.
  changed[1].sql = "ALTER TABLE notes ADD COLUMN stars INTEGER NOT NULL DEFAULT 1;";
  auto extended = notes_migrations();
  // Version 4 acts as a witness: if pending migrations ran before the history was checked, the
  // table `extra` would be left behind in a refused database.
  extended.push_back({4, "add extra", "CREATE TABLE extra (x);"});
  auto without_third = first(2);
  // Leaves the program with versions 1, 2 and 4, while the database has recorded 3. The gap must
  // be noticed even though a later version is known.
  without_third.push_back(extended.back());
  const struct {
    const char* name;
    std::string change;  // run on the migrated database before the second start
    std::vector<SqlMigration> program;
    std::string error;
  } cases[] = {
      {"recorded checksum tampered with",
       "UPDATE schema_migrations SET checksum = X'00' WHERE version = 2", extended,
       "migration 2 was changed after it was applied"},
      {"the program's SQL changed", "", changed, "migration 2 was changed after it was applied"},
      {"a version the program does not know", "", without_third,
       "migration 3 was applied to the database but this program does not know it"},
      {"a version recorded as failed",
       "UPDATE schema_migrations SET success = FALSE WHERE version = 3", extended,
       "migration 3 was recorded as failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case alters its database, so each gets its own folder rather than the fixture's.
    TemporaryConfig config;
    {
      SqlApp app(config, projects(notes_migrations()));
      app.start();
      if (!c.change.empty()) app.execute(c.change);
    }
    SqlApp refused(config, projects(c.program));
    EXPECT_EQ(start_error(refused), "cannot open the database sqlite:projects.db: " + c.error);

    // With no migrations registered the database is opened as it is, without the history check,
    // which lets the test look inside the refused file.
    SqlApp plain(config, {});
    plain.start();
    // No row 4 was added and none of the three was removed, so the refusal left the bookkeeping
    // alone.
    EXPECT_EQ(names(plain, "SELECT version FROM schema_migrations ORDER BY version"),
              Json({1, 2, 3}));
    EXPECT_EQ(names(plain, "SELECT name FROM sqlite_master WHERE name = 'extra'"), Json::array());
  }
}

TEST_F(SqlMigrationsTest, FailingMigrationIsRolledBackAndStopsTheStart) {
  auto migrations = notes_migrations();
  // The first statement is valid and the second fails. If the script were not undone as a whole,
  // the column `half` would remain in notes.
  migrations[1].sql = "ALTER TABLE notes ADD COLUMN half TEXT;\nSELECT * FROM missing;";
  SqlApp failing(config_, projects(migrations));
  EXPECT_EQ(start_error(failing),
            "cannot open the database sqlite:projects.db: migration 2 (add stars) failed: no such "
            "table: missing");

  SqlApp plain(config_, {});
  plain.start();
  // Version 1 was committed on its own and stays. Version 2 left no row, and version 3, which
  // would have created tags, was not attempted after the failure.
  EXPECT_EQ(names(plain, "SELECT version FROM schema_migrations"), Json({1}));
  EXPECT_EQ(columns(plain, "notes"), Json({"id", "body"}));
  EXPECT_EQ(columns(plain, "tags"), Json::array());
}

// Covers a preload of the wrong JSON type, a string in place of a list, and an address that climbs
// out of the configuration folder.
TEST_F(SqlMigrationsTest, BadPreloadStopsTheStart) {
  const struct {
    Json preload;
    std::string error;
  } cases[] = {
      {"sqlite:projects.db",
       "sql: invalid \"preload\" configuration: invalid type: string \"sqlite:projects.db\", "
       "expected a sequence"},
      {{"sqlite:../escape.db"},
       "cannot open the database sqlite:../escape.db: invalid database address "
       "\"sqlite:../escape.db\": expected sqlite:<file name>"},
  };
  for (const auto& c : cases) {
    SqlApp app(config_, projects(notes_migrations()), c.preload);
    EXPECT_EQ(start_error(app), c.error);
  }
  // This is where `..` would have led from the configuration folder, so its absence shows that the
  // address was refused before a file was created.
  EXPECT_FALSE(std::filesystem::exists(config_.folder().parent_path() / "escape.db"));
}

// ---- Commands ------------------------------------------------------------------------------

class SqlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.start(); }

  // The rejection text of a command that must fail.
  std::string rejection(const std::string& command, const Json& args) {
    const auto answer = app_.send(command, args);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // command that wrongly succeeds still yields its answer as text for the caller's comparison.
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  // Must stay declared before app_, whose constructor uses it; members are destroyed in reverse
  // order, so the app closes before the folder goes.
  TemporaryConfig config_;
  // Migrations are registered for both databases, but other.db is not opened by the start: until a
  // load command names it, queries on it are refused.
  SqlApp app_{config_, {{projects_db, notes_migrations()}, {"sqlite:other.db", first(2)}}};
};

TEST_F(SqlCommandsTest, ValuesAreBoundNeverPastedIntoTheQuery) {
  const std::string hostile = "x'); DROP TABLE notes; --";
  const auto tables = schema(app_);
  // The answer is a pair: rows changed, then the id of the last inserted row.
  EXPECT_EQ(app_.execute("INSERT INTO notes (body, stars) VALUES ($1, $2)", {hostile, 5}),
            Json({1, 1}));
  EXPECT_EQ(app_.select("SELECT id, body, stars FROM notes WHERE body = $1", {hostile}),
            Json::parse(R"([{"id": 1, "body": "x'); DROP TABLE notes; --", "stars": 5}])"));
  EXPECT_EQ(schema(app_), tables);
}

TEST_F(SqlCommandsTest, EachKindOfValueRoundTrips) {
  // The less obvious rows are limits. 9007199254740993 is 2^53 + 1, which a double would round to
  // 9007199254740992, so it must stay an integer throughout. 18446744073709551615 is 2^64 - 1, too
  // large for SQLite's signed 64-bit integer, and becomes a real. Booleans are stored as 1 and 0,
  // arrays and objects as their JSON text.
  const struct {
    Json bound;
    Json read;
    const char* storage;
  } cases[] = {
      {nullptr, nullptr, "null"},
      {42, 42, "integer"},
      {-7, -7, "integer"},
      {9007199254740993, 9007199254740993, "integer"},
      {2.5, 2.5, "real"},
      {18446744073709551615u, 18446744073709551615.0, "real"},
      {"é texte", "é texte", "text"},
      {"", "", "text"},
      {true, 1, "integer"},
      {false, 0, "integer"},
      {Json::array({1, 2}), "[1,2]", "text"},
      {{{"a", 1}}, R"({"a":1})", "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_.select("SELECT $1 AS value, typeof($1) AS storage", {c.bound}),
              Json::array({{{"value", c.read}, {"storage", c.storage}}}))
        << c.bound.dump();
  }
  EXPECT_EQ(app_.select("SELECT X'00FF10' AS b, X'' AS e, 0.5 AS r, NULL AS n"),
            Json::parse(R"([{"b": [0, 255, 16], "e": [], "r": 0.5, "n": null}])"));
}

TEST_F(SqlCommandsTest, ParametersTakeTheValueTheirNumberNames) {
  // SQLite numbers `$2`, `:2` and `@1` by first appearance, as if they were names. In `SELECT $2
  // AS a, $1 AS b` it gives `$2` index 1, so binding by index would swap the values. The digits
  // must decide instead; bare `?` and real names such as `$name` take values in order of
  // appearance.
  const struct {
    const char* query;
    Json values;
    Json row;
  } cases[] = {
      {"SELECT $2 AS a, $1 AS b", {"one", "two"}, {{"a", "two"}, {"b", "one"}}},
      {"SELECT $1 AS a, $1 AS b", {"same"}, {{"a", "same"}, {"b", "same"}}},
      {"SELECT ?2 AS a, ?1 AS b", {"one", "two"}, {{"a", "two"}, {"b", "one"}}},
      {"SELECT ? AS a, ? AS b", {"one", "two"}, {{"a", "one"}, {"b", "two"}}},
      {"SELECT :2 AS a, @1 AS b", {"one", "two"}, {{"a", "two"}, {"b", "one"}}},
      {"SELECT $name AS a, $other AS b", {"one", "two"}, {{"a", "one"}, {"b", "two"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_.select(c.query, c.values), Json::array({c.row})) << c.query;
  }
}

TEST_F(SqlCommandsTest, ExecuteCountsTheRowsItChanged) {
  EXPECT_EQ(app_.execute("INSERT INTO notes (body) VALUES ('a'), ('b'), ('c')"), Json({3, 3}));
  // Ids 2 and 3 match, so two rows change; the second number stays 3 because an update inserts
  // nothing.
  EXPECT_EQ(app_.execute("UPDATE notes SET stars = stars + 1 WHERE id > $1", {1}), Json({2, 3}));
  // Statements that change nothing do not repeat the count of the one before.
  EXPECT_EQ(app_.execute("SELECT * FROM notes"), Json({0, 3}));
  EXPECT_EQ(app_.execute("CREATE TABLE later (x)"), Json({0, 3}));
  EXPECT_EQ(app_.execute("UPDATE notes SET stars = 0 WHERE id = -1"), Json({0, 3}));
  EXPECT_EQ(app_.execute("DELETE FROM notes WHERE body = $1", {"a"}), Json({1, 3}));
}

TEST_F(SqlCommandsTest, FailuresAreRejectedWithTheirReason) {
  // Gives the UNIQUE case an id to collide with, and the final check a row that must still be
  // there.
  app_.execute("INSERT INTO notes (id, body) VALUES (1, 'a')");
  const auto query = [](const char* text, Json values = Json::array()) {
    return Json{{"db", projects_db}, {"query", text}, {"values", std::move(values)}};
  };
  // The cases share one database, so none may leave a trace for the next. The query with two
  // statements must be refused before its DELETE runs, or the seeded row would be gone at the end.
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"select", query("SELEC 1"), "near \"SELEC\": syntax error"},
      {"select", query("SELECT * FROM nowhere"), "no such table: nowhere"},
      {"execute", query("INSERT INTO notes (id, body) VALUES (1, 'b')"),
       "UNIQUE constraint failed: notes.id"},
      {"execute", query("INSERT INTO notes (body) VALUES ($1)", {nullptr}),
       "NOT NULL constraint failed: notes.body"},
      {"select", query("SELECT $1, $2", {1}), "the query takes 2 values but 1 were given"},
      {"execute", query("DELETE FROM notes WHERE id = $1", {1, 2}),
       "the query takes 1 values but 2 were given"},
      {"select", query("SELECT $0", {1}), "invalid parameter $0"},
      {"execute", query("DELETE FROM notes; DROP TABLE notes"),
       "the query holds more than one statement"},
      {"select", query("  -- nothing"), "the query holds no statement"},
      {"select",
       {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}},
       "database sqlite:other.db is not loaded"},
      {"select", {{"query", "SELECT 1"}}, "invalid args for sql.select: missing field `db`"},
      {"execute",
       {{"db", projects_db}, {"query", "SELECT 1"}, {"values", "x"}},
       "invalid args for sql.execute: invalid type: string \"x\", expected a sequence"},
      {"load",
       {{"db", "sqlite:/etc/passwd"}},
       "invalid database address \"sqlite:/etc/passwd\": expected sqlite:<file name>"},
      {"load",
       {{"db", "projects.db"}},
       "invalid database address \"projects.db\": expected sqlite:<file name>"},
      {"load",
       {{"db", "sqlite:"}},
       "invalid database address \"sqlite:\": expected sqlite:<file name>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejection(c.command, c.args), c.error) << c.args.dump();
  }
  // Nothing of the failed statements happened.
  EXPECT_EQ(app_.select("SELECT id, body FROM notes"), Json::parse(R"([{"id": 1, "body": "a"}])"));
}

TEST_F(SqlCommandsTest, RawBodiesAndUnknownCommandsAreRefused) {
  std::promise<std::pair<bool, std::string>> answered;
  // Sends a bytes body where select expects a JSON object. The handler still returns true, as the
  // command is known, and the refusal travels through the reply.
  shell::Invoke raw{"select", shell::Bytes{1, 2}, "main",
                    std::make_shared<shell::Reply>([&](bool ok, std::string json) {
                      answered.set_value({ok, json});
                    })};
  ASSERT_TRUE(app_.plugin().handle("select", raw));
  // Gives up the test's own hold on the reply, so from here on it lives only as long as the
  // plug-in keeps it.
  raw.reply.reset();
  EXPECT_EQ(answered.get_future().get(),
            std::pair(false, Json("invalid args for sql.select: expected a JSON object, got "
                                  "bytes")
                                 .dump()));

  shell::Invoke unknown{"drop", Json::object(), "main",
                        std::make_shared<shell::Reply>([](bool, std::string) {})};
  // False means the command is not one of the plug-in's. Only that return value matters here, so
  // the reply callback does nothing.
  EXPECT_FALSE(app_.plugin().handle("drop", unknown));
}

TEST_F(SqlCommandsTest, LoadOpensAndMigratesAndCloseForgets) {
  const std::string other = "sqlite:other.db";
  EXPECT_EQ(app_.send("load", {{"db", other}}).value, other);
  EXPECT_TRUE(std::filesystem::exists(config_.folder() / "other.db"));
  EXPECT_EQ(names(app_, "SELECT version FROM schema_migrations", other), Json({1, 2}));
  app_.execute("INSERT INTO notes (body) VALUES ('kept')", {}, other);
  // Loading a database that is already open succeeds with the same answer.
  EXPECT_EQ(app_.send("load", {{"db", other}}).value, other);

  // A database without registered migrations is opened as it is.
  EXPECT_EQ(app_.send("load", {{"db", "sqlite:plain.db"}}).value, "sqlite:plain.db");
  EXPECT_EQ(names(app_, "SELECT name FROM sqlite_master", "sqlite:plain.db"), Json::array());

  // Close answers whether it closed something: true here, false when repeated below. It forgets
  // the connection but leaves the file, so the row inserted earlier is back after the next load.
  EXPECT_EQ(app_.send("close", {{"db", other}}).value, true);
  EXPECT_EQ(rejection("select", {{"db", other}, {"query", "SELECT 1"}}),
            "database sqlite:other.db is not loaded");
  EXPECT_EQ(app_.send("close", {{"db", other}}).value, false);
  EXPECT_EQ(app_.send("load", {{"db", other}}).value, other);
  EXPECT_EQ(names(app_, "SELECT body FROM notes", other), Json({"kept"}));

  // Without a `db` key, close applies to all open databases, projects.db included; a second call
  // finds none and answers false.
  EXPECT_EQ(app_.send("close", Json::object()).value, true);
  EXPECT_EQ(rejection("select", {{"db", projects_db}, {"query", "SELECT 1"}}),
            "database sqlite:projects.db is not loaded");
  EXPECT_EQ(app_.send("close", Json::object()).value, false);
}

TEST_F(SqlCommandsTest, CommandsRunInTheOrderSent) {
  // The futures are only read at the end. Waiting on each insert in turn would impose the order
  // the test is meant to observe.
  std::vector<std::future<testing_support::SqlAnswer>> inserts;
  for (int i = 0; i < 200; ++i) {
    inserts.push_back(app_.post("execute", {{"db", projects_db},
                                            {"query", "INSERT INTO notes (body) VALUES ($1)"},
                                            {"values", {std::to_string(i)}}}));
  }
  // Posted while inserts may still be queued, yet it must see all 200. Ordering by id makes the
  // text show the order of insertion: "0,1,2" and so on up to 199.
  auto listed = app_.post("select", {{"db", projects_db},
                                     {"query",
                                      "SELECT group_concat(body) AS bodies FROM "
                                      "(SELECT body FROM notes ORDER BY id)"}});
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += (i ? "," : "") + std::to_string(i);
  const auto answer = listed.get();
  EXPECT_EQ(answer.value, Json::array({{{"bodies", expected}}}));
  for (auto& insert : inserts) EXPECT_TRUE(insert.get().ok);
}

}  // namespace

/*
 * Serves the page's load, execute, select and close commands on SQLite files in the configuration
 * folder. setup opens and migrates the preloaded databases on the calling thread; afterwards
 * handle only queues work, and a job on the blocking pool decodes the arguments, takes the
 * plugin's mutex, runs the command and settles the reply. Connections live in open_ under their
 * full address, so a database must be loaded before it can be queried. The queue has a mutex of
 * its own, so posting does not wait for a running statement.
 */
#include "shell/plugins/sql.hpp"

#include <glib.h>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "plugins/sql_migrations.hpp"
#include "plugins/sqlite_connection.hpp"
#include "shell/app.hpp"
#include "shell/decode.hpp"

namespace shell {
namespace {

using sqlite::Connection;
using sqlite::SqlError;

// Runs jobs one after another, in the order they were posted, on the runtime's blocking pool,
// so the page's statements run in the order it sent them and the main thread never waits.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(Runtime& runtime) : runtime_(runtime) {}

  // Only a post that finds the queue idle starts a drain; three quick posts share one, which is
  // what keeps the jobs in order.
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    // The captured shared pointer keeps the queue alive until the drain ends, so the queue must be
    // owned by a shared_ptr.
    runtime_.spawn_blocking([self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        // Seeing the queue empty and clearing running_ happen under one lock. Otherwise a job
        // posted in between would find running_ set and be left waiting with no drain to run it.
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock so that post stays quick. A job must catch its own exceptions: one
      // that escaped would leave running_ set, and later posts would start nothing.
      job();
    }
  }

  Runtime& runtime_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

// "sqlite:<name>" names a file of the configuration folder; nothing else is reachable.
std::filesystem::path database_file(const std::filesystem::path& folder, std::string_view address) {
  constexpr std::string_view scheme = "sqlite:";
  const auto name = address.starts_with(scheme) ? address.substr(scheme.size()) : "";
  // "sqlite:app.db" gives "app.db", while a missing scheme gives an empty name and is refused.
  // Without separators or dot names the result stays directly inside the folder. The explicit
  // length 2 is needed to include the NUL in the searched characters.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    throw SqlError("invalid database address \"" + std::string(address) +
                   "\": expected sqlite:<file name>");
  }
  return folder / name;
}

sqlite::Value bound_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::monostate{};
    case Json::value_t::boolean:
      return std::int64_t{value.get<bool>()};
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      // Beyond the integer range SQLite itself stores a literal as a real.
      const auto number = value.get<std::uint64_t>();
      // 9223372036854775807 is still bound as an integer; 9223372036854775808 is bound as a
      // double, which may lose precision for larger numbers.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      return static_cast<double>(number);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    default:
      // Arrays and objects have no SQLite type of their own and are bound as their JSON text, so
      // [1,2] becomes the string "[1,2]".
      return value.dump();
  }
}

Json encode_value(const sqlite::Value& value) {
  return std::visit(
      [](const auto& v) -> Json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          return nullptr;
        } else {
          return v;
        }
      },
      value);
}

// Rows become objects keyed by column name, so of two columns with the same name the later one
// wins: selecting 1 AS a, 2 AS a gives {"a":2}. Each row must hold a value for every column.
Json encode_rows(const sqlite::Rows& rows) {
  auto result = Json::array();
  for (const auto& values : rows.rows) {
    auto row = Json::object();
    for (std::size_t column = 0; column < rows.columns.size(); ++column) {
      row[rows.columns[column]] = encode_value(values[column]);
    }
    result.push_back(std::move(row));
  }
  return result;
}

// An absent section or list means that nothing is preloaded, but a list of the wrong shape is
// fatal rather than ignored.
std::vector<std::string> preloaded(const Json& plugins) {
  if (!plugins.is_object()) return {};
  const auto sql = plugins.find("sql");
  if (sql == plugins.end() || !sql->is_object()) return {};
  const auto preload = sql->find("preload");
  if (preload == sql->end()) return {};
  try {
    return decode<std::vector<std::string>>(*preload);
  } catch (const DecodeError& error) {
    throw FatalError(std::string("sql: invalid \"preload\" configuration: ") + error.what());
  }
}

struct Query {
  std::string db;
  std::string query;
  std::vector<sqlite::Value> values;
};

// Missing "values" means no parameters; their order in the array is kept for binding.
Query query_args(const RecordReader& args) {
  Query query{args.required<std::string>("db"), args.required<std::string>("query"), {}};
  for (const auto& value : args.optional<std::vector<Json>>("values").value_or(std::vector<Json>{}))
    query.values.push_back(bound_value(value));
  return query;
}

class SqlPlugin final : public Plugin, public std::enable_shared_from_this<SqlPlugin> {
 public:
  SqlPlugin(std::vector<DatabaseMigrations> databases, SetAsideHandler on_set_aside,
            MigratedHandler on_migrated)
      : on_set_aside_(std::move(on_set_aside)), on_migrated_(std::move(on_migrated)) {
    // If an address is given twice, the first entry's migrations are kept, because emplace does
    // not overwrite.
    for (auto& database : databases) {
      migrations_.emplace(std::move(database.address), std::move(database.migrations));
    }
  }

  std::string_view name() const override { return "sql"; }

  // Main thread, at start-up: a database that cannot be opened and migrated is set aside for a
  // new one when a handler takes the news, and stops the start otherwise.
  void setup(App& app) override {
    folder_ = app.paths().config;
    queue_ = std::make_shared<SerialQueue>(app.runtime());
    for (const auto& address : preloaded(app.context().plugins)) {
      std::lock_guard lock(mutex_);
      std::vector<SqlMigration> ran;
      try {
        ran = load(address);
      } catch (const std::exception& error) {
        if (!on_set_aside_)
          throw FatalError("cannot open the database " + address + ": " + error.what());
        ran = start_afresh(address, error.what());
      }
      // Called even when no migration ran, and with mutex_ held, as is the set-aside handler. A
      // handler must therefore not wait for an sql command to finish.
      if (on_migrated_) on_migrated_(address, ran);
    }
  }

  std::vector<std::string_view> commands() const override {
    std::vector<std::string_view> names;
    for (const auto& [name, handler] : handlers()) names.push_back(name);
    return names;
  }

  // False means the command is not one of this plugin's and leaves the invocation untouched. True
  // only means that it was queued; success or failure arrives later through the reply.
  bool handle(std::string_view command, Invoke& invoke) override {
    const auto found = handlers().find(command);
    if (found == handlers().end()) return false;
    // The job outlives this call, so it owns the body and a reference to the plugin. The command
    // name is taken from the table, whose keys are string literals, not from the caller's view,
    // which may be gone by then.
    queue_->post([self = shared_from_this(), handler = found->second, command = found->first,
                  body = std::move(invoke.body), reply = invoke.reply] {
      try {
        const auto* json = std::get_if<Json>(&body);
        if (!json) throw DecodeError("expected a JSON object, got bytes");
        std::lock_guard lock(self->mutex_);
        reply->resolve((self.get()->*handler)(RecordReader(*json, "sql")));
      } catch (const DecodeError& error) {
        reply->reject("invalid args for sql." + std::string(command) + ": " + error.what());
      } catch (const std::exception& error) {
        reply->reject(error.what());
      }
    });
    return true;
  }

 private:
  using Handler = Json (SqlPlugin::*)(const RecordReader&);
  // Both commands and handle read this table, so a new entry is announced and dispatched together.
  static const std::map<std::string_view, Handler>& handlers() {
    static const std::map<std::string_view, Handler> table = {
        {"load", &SqlPlugin::load_command},
        {"execute", &SqlPlugin::execute_command},
        {"select", &SqlPlugin::select_command},
        {"close", &SqlPlugin::close_command},
    };
    return table;
  }

  // The caller holds `mutex_`. Moves the damaged database aside and loads a new one; answers
  // the migrations that made it.
  std::vector<SqlMigration> start_afresh(const std::string& address, const std::string& reason) {
    const auto file = database_file(folder_, address);
    const auto moved_to = aside_name(file);
    std::error_code error;
    // The file must be moved before load, which would otherwise open the same damaged database
    // again. If the move fails, the start is stopped.
    std::filesystem::rename(file, moved_to, error);
    if (error) {
      throw FatalError("cannot open the database " + address + ": " + reason +
                       "; cannot set it aside: " + error.message());
    }
    // SQLite finds these companion files by name, so ones left behind could be taken for the new
    // database's own. They move along under the matching new name; errors are ignored because the
    // files often do not exist.
    for (const auto* journal : {"-wal", "-shm", "-journal"}) {
      std::error_code ignored;
      std::filesystem::rename(file.string() + journal, moved_to.string() + journal, ignored);
    }
    std::vector<SqlMigration> ran;
    try {
      ran = load(address);
    } catch (const std::exception& again) {
      throw FatalError("cannot open the database " + address + ": " + again.what());
    }
    // Reported only once the replacement is open. The caller has already checked that the handler
    // is set.
    on_set_aside_({address, moved_to, reason});
    return ran;
  }

  // "<file>.broken-<local date>-<time>", with a counter when that name is taken.
  static std::filesystem::path aside_name(const std::filesystem::path& file) {
    std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> now(g_date_time_new_now_local(),
                                                                 &g_date_time_unref);
    std::unique_ptr<gchar, decltype(&g_free)> stamp(
        g_date_time_format(now.get(), "%Y-%m-%d-%H%M%S"), &g_free);
    const auto base = file.string() + ".broken-" + stamp.get();
    auto candidate = std::filesystem::path(base);
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling link counts as taken. A second file
    // within the same second gets "-2", the next one "-3".
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored));
         ++n) {
      candidate = base + "-" + std::to_string(n);
    }
    return candidate;
  }

  // The callers hold `mutex_`. Answers the migrations that ran.
  std::vector<SqlMigration> load(const std::string& address) {
    // Loading an open database again does nothing, so its migrations are not applied twice.
    if (open_.contains(address)) return {};
    auto connection = Connection::open(database_file(folder_, address));
    std::vector<SqlMigration> ran;
    if (const auto found = migrations_.find(address); found != migrations_.end()) {
      ran = sqlite::apply_migrations(connection, found->second);
    }
    // Stored only after the migrations succeed; if they throw, the connection is closed and the
    // address stays unloaded.
    open_.emplace(address, std::move(connection));
    return ran;
  }

  // The caller holds mutex_ while it uses the reference, which ends when the database is closed.
  Connection& connection(const std::string& address) {
    const auto found = open_.find(address);
    if (found == open_.end()) throw SqlError("database " + address + " is not loaded");
    return found->second;
  }

  Json load_command(const RecordReader& args) {
    auto address = args.required<std::string>("db");
    // The list of migrations is dropped here: the migrated handler hears only about databases
    // opened in setup.
    load(address);
    return address;
  }

  Json execute_command(const RecordReader& args) {
    const auto query = query_args(args);
    const auto changes = connection(query.db).execute(query.query, query.values);
    return Json::array({changes.rows_affected, changes.last_insert_id});
  }

  Json select_command(const RecordReader& args) {
    const auto query = query_args(args);
    return encode_rows(connection(query.db).select(query.query, query.values));
  }

  // Without "db" all connections are closed. The answer tells whether there was anything to close,
  // so a repeated close gives false rather than an error.
  Json close_command(const RecordReader& args) {
    const auto address = args.optional<std::string>("db");
    if (!address) {
      const bool any = !open_.empty();
      open_.clear();
      return any;
    }
    return open_.erase(*address) > 0;
  }

  std::map<std::string, std::vector<SqlMigration>> migrations_;
  SetAsideHandler on_set_aside_;
  MigratedHandler on_migrated_;
  // The folder and queue_ are set in setup, which must therefore run before handle.
  std::filesystem::path folder_;
  std::shared_ptr<SerialQueue> queue_;
  std::mutex mutex_;  // guards open_ and every use of its connections
  std::map<std::string, Connection> open_;
};

}  // namespace

// The plugin must be owned by a shared_ptr, since its queued jobs keep it alive through
// shared_from_this.
std::shared_ptr<Plugin> make_sql_plugin(std::vector<DatabaseMigrations> databases,
                                        SetAsideHandler on_set_aside, MigratedHandler on_migrated) {
  return std::make_shared<SqlPlugin>(std::move(databases), std::move(on_set_aside),
                                     std::move(on_migrated));
}

}  // namespace shell

/*
 * Wraps the SQLite C interface in a connection and a scoped transaction. A query with values is
 * compiled by prepare, filled by bind_values and stepped by run, while run_script passes its text
 * to sqlite3_exec, which takes several statements but no values. Failures become SqlError, and the
 * statement handles are released on every way out, exceptions included. A Transaction only refers
 * to its Connection, which must outlive it.
 */
#include "plugins/sqlite_connection.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace shell::sqlite {
namespace {

// How long SQLite keeps retrying a lock held by another connection before it reports SQLITE_BUSY.
constexpr int busy_timeout_ms = 5000;

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// SQLite keeps only the message of the latest call on the handle, so call this right after the
// failure, before any other use of `db`.
[[noreturn]] void fail(sqlite3* db) {
  throw SqlError(sqlite3_errmsg(db));
}

// The first statement of `query`; fails when anything but blanks and comments follows it.
Statement prepare(sqlite3* db, std::string_view query) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail) !=
      SQLITE_OK) {
    fail(db);
  }
  Statement statement(raw);
  // Compiling an empty or comment-only text succeeds but yields a null statement.
  if (!statement) throw SqlError("the query holds no statement");
  const auto rest = query.substr(static_cast<std::size_t>(tail - query.data()));
  sqlite3_stmt* raw_next = nullptr;
  // Compiling the rest lets SQLite itself skip blanks and comments. For "SELECT 1; -- done" it
  // yields no statement; for "SELECT 1; SELECT 2" it yields one, and the query is refused. A rest
  // that does not compile is refused too.
  const int rc =
      sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &raw_next, nullptr);
  const Statement next(raw_next);
  if (rc != SQLITE_OK || next) throw SqlError("the query holds more than one statement");
  return statement;
}

// Index into the values of parameter `parameter` (1-based, as SQLite numbers them).
std::size_t value_index(sqlite3_stmt* statement, int parameter) {
  const char* name = sqlite3_bind_parameter_name(statement, parameter);
  // A plain "?" has no name, and "?3" is already parameter 3, so both map directly to their
  // position.
  if (!name || name[0] == '?') return static_cast<std::size_t>(parameter - 1);
  const std::string_view digits(name + 1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return static_cast<std::size_t>(parameter - 1);
  }
  // In "$2 ... $1" SQLite numbers "$2" as parameter 1 and "$1" as parameter 2; the digits turn
  // these into indexes 1 and 0. Zero is refused because subtracting one would wrap around, and a
  // number too large for size_t fails in from_chars.
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || number == 0) {
    throw SqlError(std::string("invalid parameter ") + name);
  }
  return number - 1;
}

void bind_value(sqlite3_stmt* statement, int parameter, const Value& value) {
  const int rc = std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return sqlite3_bind_null(statement, parameter);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(statement, parameter, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(statement, parameter, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // SQLITE_TRANSIENT makes SQLite take its own copy, so the value need not outlive the
          // call.
          return sqlite3_bind_text64(statement, parameter, v.data(), v.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else {
          // An empty vector has no data pointer, and a null pointer would bind NULL.
          if (v.empty()) return sqlite3_bind_zeroblob(statement, parameter, 0);
          return sqlite3_bind_blob64(statement, parameter, v.data(), v.size(), SQLITE_TRANSIENT);
        }
      },
      value);
  if (rc != SQLITE_OK) fail(sqlite3_db_handle(statement));
}

// Binds every parameter; the values must be exactly those the parameters name.
void bind_values(sqlite3_stmt* statement, const std::vector<Value>& values) {
  const int count = sqlite3_bind_parameter_count(statement);
  std::vector<std::size_t> indexes;
  std::size_t needed = 0;
  for (int parameter = 1; parameter <= count; ++parameter) {
    indexes.push_back(value_index(statement, parameter));
    // The highest index decides, not the number of parameters: "$3" alone is one parameter but
    // needs three values.
    needed = std::max(needed, indexes.back() + 1);
  }
  if (needed != values.size()) {
    throw SqlError("the query takes " + std::to_string(needed) + " values but " +
                   std::to_string(values.size()) + " were given");
  }
  // Binding waits for a second pass because only the size check above proves that each index lies
  // within `values`.
  for (int parameter = 1; parameter <= count; ++parameter) {
    bind_value(statement, parameter, values[indexes[static_cast<std::size_t>(parameter - 1)]]);
  }
}

Value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The byte count is asked for after the text, so that it measures the UTF-8 form just
      // fetched; it also keeps embedded zero bytes.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      // SQLite returns a null pointer for an empty BLOB; with a length of zero this gives empty
      // Bytes, distinct from NULL.
      return Bytes(data, data + sqlite3_column_bytes(statement, column));
    }
    default:
      return std::monostate{};
  }
}

// Steps the statement to its end, handing each row to `on_row`.
template <class OnRow>
void run(sqlite3_stmt* statement, OnRow on_row) {
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) fail(sqlite3_db_handle(statement));
    // Column data is valid only until the next step, so the callback must copy what it keeps.
    on_row(statement);
  }
}

}  // namespace

Connection Connection::open(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    throw SqlError("cannot create " + file.parent_path().string() + ": " + error.message());
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before the result is checked, because SQLite usually hands out a handle even when
  // opening fails, and it must still be closed. A null handle means it could not be allocated, so
  // the message then comes from the code alone.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    throw SqlError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  // Set before the WAL switch, which may itself have to wait for a lock.
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  connection.run_script("PRAGMA journal_mode = WAL");
  return connection;
}

void Connection::run_script(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise. It stops at the
  // first failing statement, and outside a transaction the earlier ones stay in effect.
  const std::string text(sql);
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(db_.get());
  }
}

Rows Connection::select(std::string_view query, const std::vector<Value>& values) {
  const auto statement = prepare(db_.get(), query);
  bind_values(statement.get(), values);
  Rows result;
  const int columns = sqlite3_column_count(statement.get());
  for (int column = 0; column < columns; ++column) {
    result.columns.emplace_back(sqlite3_column_name(statement.get(), column));
  }
  run(statement.get(), [&](sqlite3_stmt* row) {
    auto& values_out = result.rows.emplace_back();
    for (int column = 0; column < columns; ++column) {
      values_out.push_back(column_value(row, column));
    }
  });
  return result;
}

Changes Connection::execute(std::string_view query, const std::vector<Value>& values) {
  const auto statement = prepare(db_.get(), query);
  bind_values(statement.get(), values);
  // SQLite keeps the count of the last INSERT, UPDATE or DELETE; a statement that changed no
  // row (a DDL statement, a SELECT) must not report that older count.
  const auto before = sqlite3_total_changes64(db_.get());
  // Rows, such as those of a RETURNING clause, are dropped, but the statement must still be
  // stepped to its end.
  run(statement.get(), [](sqlite3_stmt*) {});
  const bool changed = sqlite3_total_changes64(db_.get()) != before;
  // The row id belongs to the connection's latest successful INSERT, so after other statements it
  // is an older one.
  return {changed ? sqlite3_changes64(db_.get()) : 0, sqlite3_last_insert_rowid(db_.get())};
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // Takes the write lock at once, so waiting for another writer happens here and not halfway
  // through. SQLite does not nest BEGIN, so a second Transaction on the same connection throws.
  connection_.run_script("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    connection_.run_script("ROLLBACK");
  } catch (const SqlError&) {
    // SQLite already rolled back (a failed COMMIT or a statement that ended the transaction).
  }
}

void Transaction::commit() {
  connection_.run_script("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still tries to roll
  // back.
  open_ = false;
}

}  // namespace shell::sqlite

#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/invoke.hpp"

namespace shell::sqlite {

// A failure of SQLite (its own message) or of the statement's parameters.
struct SqlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;  // each with one value per column
};

struct Changes {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// One open database file. Not thread-safe: its owner serialises every use.
//
// Statements take their values by position: "?" and "?NNN" as SQLite numbers them, and the
// numbered names "$N", ":N" and "@N" as value N (so "$2 ... $1" and a repeated "$1" bind as
// written); any other name takes the value of its position. A query holds one statement.
class Connection {
 public:
  // Opens or creates `file` (and its folder) in WAL mode with a busy timeout.
  static Connection open(const std::filesystem::path& file);

  // Runs one or more statements without values (schema scripts, transaction control).
  void run_script(std::string_view sql);
  Rows select(std::string_view query, const std::vector<Value>& values);
  Changes execute(std::string_view query, const std::vector<Value>& values);

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Close> db_;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace shell::sqlite

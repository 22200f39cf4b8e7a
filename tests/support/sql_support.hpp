#pragma once

// Starts the "sql" plug-in in an application without windows whose configuration folder is a
// fresh folder of the temporary home, and sends it invokes as the router would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins/sql.hpp"
#include "support/temporary_home.hpp"

namespace testing_support {

struct SqlAnswer {
  bool ok;
  shell::Json value;
};

// An application identity of its own, so each test has its own configuration folder.
class TemporaryConfig {
 public:
  TemporaryConfig() {
    static std::atomic<int> counter{0};
    identifier_ = "app.velmiran.sql-test-" + std::to_string(++counter);
  }
  ~TemporaryConfig() { std::filesystem::remove_all(folder()); }
  TemporaryConfig(const TemporaryConfig&) = delete;
  TemporaryConfig& operator=(const TemporaryConfig&) = delete;

  const std::string& identifier() const { return identifier_; }
  std::filesystem::path folder() const { return shell::app_paths(identifier_).config; }

 private:
  std::string identifier_;
};

// One start of the plug-in: `start` runs its setup as the build does.
class SqlApp {
 public:
  SqlApp(const TemporaryConfig& config, std::vector<shell::DatabaseMigrations> databases,
         shell::Json preload = shell::Json::array({"sqlite:projects.db"}),
         shell::SetAsideHandler on_set_aside = nullptr,
         shell::MigratedHandler on_migrated = nullptr)
      : app_(context(config, std::move(preload)), shell::AppOptions{.windows = false}),
        plugin_(shell::make_sql_plugin(std::move(databases), std::move(on_set_aside),
                                       std::move(on_migrated))) {
    // Never a real home folder: the test process's temporary root holds every database.
    const auto folder = app_.paths().config.string();
    if (!folder.starts_with(temporary_home.root().string())) {
      ADD_FAILURE() << "configuration folder outside the temporary home: " << folder;
      std::abort();
    }
  }

  void start() { plugin_->setup(app_); }

  // Sends "plugin:sql|<command>" without waiting for its answer.
  std::future<SqlAnswer> post(const std::string& command, shell::Json args) {
    auto promise = std::make_shared<std::promise<SqlAnswer>>();
    auto answer = promise->get_future();
    shell::Invoke invoke{command, std::move(args), "main",
                         std::make_shared<shell::Reply>([promise](bool ok, std::string json) {
                           promise->set_value({ok, shell::Json::parse(json)});
                         })};
    if (!plugin_->handle(command, invoke)) ADD_FAILURE() << "not a command: " << command;
    return answer;
  }

  SqlAnswer send(const std::string& command, shell::Json args) {
    auto answer = post(command, std::move(args));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return {false, "no answer"};
    }
    return answer.get();
  }

  shell::Json select(const std::string& query, shell::Json values = shell::Json::array(),
                     const std::string& db = "sqlite:projects.db") {
    return expect_ok(send("select", {{"db", db}, {"query", query}, {"values", values}}));
  }

  shell::Json execute(const std::string& query, shell::Json values = shell::Json::array(),
                      const std::string& db = "sqlite:projects.db") {
    return expect_ok(send("execute", {{"db", db}, {"query", query}, {"values", values}}));
  }

  shell::Plugin& plugin() { return *plugin_; }

 private:
  static shell::AppContext context(const TemporaryConfig& config, shell::Json preload) {
    shell::AppContext context;
    context.identifier = config.identifier();
    context.plugins = {{"sql", {{"preload", std::move(preload)}}}};
    return context;
  }

  static shell::Json expect_ok(const SqlAnswer& answer) {
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }

  shell::App app_;
  std::shared_ptr<shell::Plugin> plugin_;
};

}  // namespace testing_support

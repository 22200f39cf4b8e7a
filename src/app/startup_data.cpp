/*
 * Does two start-up jobs inside plug-in `setup` calls: migrating the user's data and applying the
 * rendering mode. The failure text of the migration goes into a `MigrationReport` managed by the
 * app, its outcome into a `StartupMigrationLog` shared with the code that made the plug-in. That
 * log expects `data_outcome`, then `databases_opened`, then `flush`: a database upgrade can drop
 * the held line only while it has not been written.
 */
#include "app/startup_data.hpp"

#include "app/render_mode.hpp"
#include "log/file.hpp"
#include "projects/data_migration.hpp"
#include "shell/app.hpp"

namespace velmiran {
namespace {

// The plug-ins below have no commands of their own: all their work is in `setup`.
class SetupOnlyPlugin : public shell::Plugin {
 public:
  bool handle(std::string_view, shell::Invoke&) override { return false; }
  std::vector<std::string_view> commands() const override { return {}; }
};

class StartupDataPlugin final : public SetupOnlyPlugin {
 public:
  explicit StartupDataPlugin(std::shared_ptr<StartupMigrationLog> log) : log_(std::move(log)) {}
  std::string_view name() const override { return "startup-data"; }
  void setup(shell::App& app) override {
    // A report is managed after a failure too: the text becomes data for the page and the start
    // goes on.
    app.manage(std::make_shared<MigrationReport>(MigrationReport{startup_data_setup(app)}));
  }

 private:
  std::shared_ptr<StartupMigrationLog> log_;

  std::optional<std::string> startup_data_setup(const shell::App& app) {
    const auto& paths = app.paths();
    if (paths.data.empty() || paths.local_data.empty() || paths.config.empty() ||
        paths.cache.empty()) {
      // This failure and the next one leave their text in the report alone; only a failed run is
      // logged as well.
      return "résolution des dossiers d'app impossible";
    }
    const auto roots =
        legacy_migration_roots({paths.data, paths.local_data, paths.config, paths.cache});
    if (!roots) return "racines sans parent, migration impossible";
    auto outcome = run_data_migration(*roots);
    if (!outcome.ok()) {
      const auto text = outcome.error().value.get<std::string>();
      log::error("velmiran_lib", "[migration] échec : " + text);
      return text;
    }
    log_->data_outcome(migration_outcome_name(outcome.value()),
                       outcome.value() == MigrationOutcome::nothing_to_do);
    return std::nullopt;
  }
};

class LinuxStartGuardPlugin final : public SetupOnlyPlugin {
 public:
  std::string_view name() const override { return "linux-start-guard"; }
  void setup(shell::App& app) override {
    app.set_render_mode(saved_render_mode(app.paths().config));
  }
};

constexpr std::string_view migration_target = "velmiran_lib";

}  // namespace

void StartupMigrationLog::data_outcome(std::string_view name, bool nothing_to_do) {
  const auto line = "[migration] " + std::string(name);
  // Any other outcome is written at once, as no later database upgrade can contradict it.
  if (nothing_to_do) {
    held_ = line;
  } else {
    log::info(migration_target, line);
  }
}

void StartupMigrationLog::databases_opened(const std::string& address,
                                           const std::vector<shell::SqlMigration>& ran) {
  // `ran` must be in ascending order, since its first entry decides below. Versions 1, 2, 3 mean a
  // new database and the held line stays; 4, 5 mean an existing one was upgraded and the line is
  // dropped; an empty list changes nothing.
  for (const auto& migration : ran) {
    log::info("velmiran::projects", "[migration] " + address + " : migration " +
                                        std::to_string(migration.version) + " (" +
                                        migration.description + ") appliquée");
  }
  // A database made afresh ran from its first migration: no user data was migrated then.
  if (!ran.empty() && ran.front().version > 1) held_.reset();
}

void StartupMigrationLog::flush() {
  if (held_) log::info(migration_target, *held_);
  held_.reset();
}

Result<std::optional<std::string>> get_migration_report(const MigrationReport& report) {
  return report.failure;
}

std::shared_ptr<shell::Plugin> make_startup_data_plugin(std::shared_ptr<StartupMigrationLog> log) {
  return std::make_shared<StartupDataPlugin>(std::move(log));
}
std::shared_ptr<shell::Plugin> make_linux_start_guard_plugin() {
  return std::make_shared<LinuxStartGuardPlugin>();
}

}  // namespace velmiran

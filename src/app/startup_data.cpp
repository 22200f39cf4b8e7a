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
  std::string_view name() const override { return "startup-data"; }
  void setup(shell::App& app) override {
    app.manage(std::make_shared<MigrationReport>(MigrationReport{startup_data_setup(app)}));
  }

 private:
  static std::optional<std::string> startup_data_setup(const shell::App& app) {
    const auto& paths = app.paths();
    if (paths.data.empty() || paths.local_data.empty() || paths.config.empty() ||
        paths.cache.empty()) {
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
    log::info("velmiran_lib",
              "[migration] " + std::string(migration_outcome_name(outcome.value())));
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

}  // namespace

Result<std::optional<std::string>> get_migration_report(const MigrationReport& report) {
  return report.failure;
}

std::shared_ptr<shell::Plugin> make_startup_data_plugin() {
  return std::make_shared<StartupDataPlugin>();
}
std::shared_ptr<shell::Plugin> make_linux_start_guard_plugin() {
  return std::make_shared<LinuxStartGuardPlugin>();
}

}  // namespace velmiran

#include "app/run.hpp"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/file_open.hpp"
#include "app/setup.hpp"
#include "app/splash.hpp"
#include "app/startup_data.hpp"
#include "audio_bridge/relay/relay.hpp"
#include "audio_bridge/state.hpp"
#include "cloud/base_url.hpp"
#include "cloud/media.hpp"
#include "commands/dispatcher.hpp"
#include "commands/test_hooks.hpp"
#include "export/audio_export.hpp"
#include "export/shot_detection.hpp"
#include "export/video_clip.hpp"
#include "export/video_export.hpp"
#include "ffmpeg/setup.hpp"
#include "log/capture.hpp"
#include "log/file.hpp"
#include "log/plugin.hpp"
#include "platform/process_groups.hpp"
#include "projects/projects_db.hpp"
#include "proxy/states.hpp"
#include "separation/local/acquire.hpp"
#include "separation/local/run.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/http.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/os.hpp"
#include "shell/plugins/path.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/single_instance.hpp"
#include "shell/plugins/sql.hpp"
#include "speech/grammar_server.hpp"
#include "updater/install.hpp"

namespace velmiran {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Tests may replace the built-in description to check how a broken one is handled.
std::string context_json() {
  const auto* hooks = test_hooks();
  if (!hooks || !hooks->context_file) return std::string(shell::embedded_context_json());
  std::ifstream in(*hooks->context_file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ContextJob {
  std::optional<shell::AppContext> context;
  std::string error;
};

void* build_context_job(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    job.context = shell::build_context(context_json(), shell::embedded_capability_json(),
                                       shell::embedded_ui());
    allow_cloud_origin(*job.context);
  } catch (const std::exception& error) {
    job.error = error.what();
  }
  return nullptr;
}

[[noreturn]] void end_process(int code) {
  platform::end_child_process_groups();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// Before the log file is open, standard error is the only place a person can read why the
// program did not start.
[[noreturn]] void fatal(const std::string& message, int code) {
  if (log::has_log_file()) {
    log::error("velmiran::app", message);
  } else {
    std::cerr << "velmiran: " << message << std::endl;
  }
  end_process(code);
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

// `--rollback-update`: puts back the install that the last update replaced, then ends.
// Run from either tree: the replaced one is "<install>.previous".
int roll_back_update() {
  auto root = install_tree_of("/proc/self/exe").root;
  if (const auto name = root.filename().string(); name.ends_with(".previous")) {
    root.replace_filename(name.substr(0, name.size() - std::string_view(".previous").size()));
  }
  auto rolled_back = roll_back_install(root);
  if (!rolled_back.ok()) {
    std::cerr << "velmiran: " << rolled_back.error().value.get<std::string>() << std::endl;
    return 1;
  }
  std::cout << "velmiran: version précédente restaurée dans " << root.string() << std::endl;
  return 0;
}

// Desktop launchers may give files as "file://" URIs; the program works on their local paths.
std::string local_path_of(const char* argument) {
  if (!g_str_has_prefix(argument, "file://")) return argument;
  std::unique_ptr<gchar, decltype(&g_free)> path(g_filename_from_uri(argument, nullptr, nullptr),
                                                 &g_free);
  return path ? path.get() : argument;
}

std::vector<std::string> command_line(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(i == 0 ? argv[0] : local_path_of(argv[i]));
  return arguments;
}

// `--browser-bridge` serves the pages to a browser instead of opening windows; tests may ask
// for both, to drive the real windows' process through the bridge, and with `--automation` let
// WebKitWebDriver drive the main window.
shell::AppOptions app_options(int argc, char** argv) {
  const bool bridge_only = has_flag(argc, argv, "--browser-bridge");
  const bool bridge_too = test_hooks() && test_hooks()->bridge_beside_windows;
  return {.windows = !bridge_only,
          .browser_bridge = bridge_only || bridge_too,
          .automation = test_hooks() && has_flag(argc, argv, "--automation"),
          .arguments = command_line(argc, argv)};
}

// The managed states every command may need, in their fixed order.
void manage_states(shell::App& app) {
  app.manage(std::make_shared<SplashState>());
  app.manage(std::make_shared<PendingOpenState>());
  app.manage(std::make_shared<FfmpegState>());
  app.manage(std::make_shared<ExportState>());
  app.manage(std::make_shared<AudioExportState>());
  auto audio = std::make_shared<NativeAudioState>();
  audio->decoded_sounds = std::make_shared<audio::DecodedSounds>(app.paths().cache / "audio-pcm");
  app.manage(std::move(audio));
  app.manage(make_media_relay());
  app.manage(std::make_shared<VideoClipState>());
  app.manage(std::make_shared<CloudDownloadState>());
  app.manage(std::make_shared<ShotDetectionState>());
  app.manage(std::make_shared<ProxyState>());
  app.manage(std::make_shared<HwAccelState>());
  app.manage(std::make_shared<WaveformState>());
  app.manage(std::make_shared<LocalSepChild>());
  app.manage(std::make_shared<LocalSepCancel>());
  app.manage(std::make_shared<LocalSepPause>());
  app.manage(std::make_shared<GrammarServer>());
}

// Registration in the order the start-up depends on: the log is ready before the data migration
// logs, and the data migration runs before projects.db is opened.
void register_everything(shell::App& app, bool single_instance) {
  auto deep_links = std::make_shared<shell::DeepLinkPlugin>();
  app.add_plugin(shell::make_notification_plugin());
  manage_states(app);
  app.on_window_event(on_window_event);
  if (single_instance) {
    app.add_plugin(std::make_shared<shell::SingleInstancePlugin>(
        [deep_links](shell::App& app, const shell::SecondLaunch& later) {
          deep_links->take_later_launch(app, later.arguments);
          on_second_instance(app, later.arguments, later.working_directory);
        }));
  }
  app.add_plugin(make_linux_start_guard_plugin());
  app.add_plugin(shell::make_os_plugin());
  app.add_plugin(shell::make_path_plugin());
  app.add_plugin(shell::make_http_plugin(std::nullopt, {cloud_http_scope_pattern()}));
  app.add_plugin(deep_links);
  app.add_plugin(shell::make_process_plugin());
  app.add_plugin(shell::make_dialog_plugin());
  app.add_plugin(shell::make_fs_plugin());
  app.add_plugin(shell::make_resources_plugin());
  app.add_plugin(shell::make_opener_plugin());
  // A log file that cannot be opened, or a damaged projects index set aside for a new one: the
  // page tells the user.
  auto notices = std::make_shared<StartupNotices>();
  app.manage(notices);
  app.add_plugin(
      make_log_plugin([notices](const std::string& text) { keep_startup_notice(*notices, text); }));
  auto migration_log = std::make_shared<StartupMigrationLog>();
  app.add_plugin(make_startup_data_plugin(migration_log));
  app.add_plugin(shell::make_sql_plugin(
      {{std::string(projects_db_address), projects_db_migrations()}},
      [notices](const shell::SetAsideDatabase& set_aside) {
        report_damaged_index(*notices, set_aside);
      },
      [migration_log](const std::string& address, const std::vector<shell::SqlMigration>& ran) {
        migration_log->databases_opened(address, ran);
      }));
  app.set_setup([deep_links, migration_log](shell::App& app) {
    migration_log->flush();
    setup(app, *deep_links);
  });
  app.set_invoke_handler(invoke_handler);
}

}  // namespace

shell::AppContext build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, build_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fatal("unable to create thread with 8MiB stack", 101);
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context)
    fatal("the generated application context failed during creation: " + job.error, 101);
  return std::move(*job.context);
}

void run(int argc, char** argv) {
  if (has_flag(argc, argv, "--rollback-update")) end_process(roll_back_update());
  g_set_prgname("velmiran");
  g_set_application_name("Velmiran");
  auto context = build_context_on_large_stack();
  try {
    const auto options = app_options(argc, argv);
    // A process that only serves the browser bridge has no window to hand anything to, and
    // must serve its own address: it never joins nor hands over to a running instance.
    const bool single_instance = options.windows;
    shell::App app(std::move(context), options);
    register_everything(app, single_instance);
    const int code = app.run();
    if (shell::restart_requested()) {
      platform::end_child_process_groups();
      log::end_std_capture(std::chrono::seconds(2));
      shell::restart_program();
    }
    end_process(code);
  } catch (const std::exception& error) {
    fatal(error.what(), 101);
  }
}

}  // namespace velmiran

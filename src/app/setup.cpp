/*
 * Runs the start-up work once, in a fixed order, on the main thread. Output capture comes early,
 * so that what later steps print reaches the log. Several steps leave a managed state behind for
 * commands to use: the proxy cache, the port and token of the media server, and the presence
 * worker. Work that would hold up the main thread goes elsewhere: encoder detection to a detached
 * thread, the media server to a blocking task of the runtime.
 */
#include "app/setup.hpp"

#include <unistd.h>

#include <thread>

#include "app/file_open.hpp"
#include "audio_bridge/relay/relay.hpp"
#include "cloud/media.hpp"
#include "ffmpeg/hwaccel.hpp"
#include "log/capture.hpp"
#include "log/file.hpp"
#include "log/panic.hpp"
#include "log/retention.hpp"
#include "media_server/server.hpp"
#include "platform/join_text.hpp"
#include "platform/private_temp.hpp"
#include "presence/discord_rpc.hpp"
#include "proxy/cache.hpp"
#include "separation/local/purge.hpp"
#include "shell/files.hpp"
#include "shell/plugins/secret_store.hpp"
#include "speech/transcription_cache.hpp"

namespace velmiran {
namespace {

constexpr std::string_view deep_link_log_target = "velmiran::deep_link";

// Without a log file the outputs stay where they were, the only place left to read them.
void capture_output() {
  if (!log::has_log_file()) return;
  log::capture_std_stream(STDOUT_FILENO, log::Level::info);
  log::capture_std_stream(STDERR_FILENO, log::Level::warn);
}

void hand_over_command_line_files(shell::App& app) {
  // Skips argument 0, the program path.
  auto files = project_file_args(app.arguments(), 1);
  if (files.empty()) return;
  // No event is emitted here, unlike in emit_open_project_file: the page collects these files with
  // consume_pending_open_files.
  if (auto* pending = app.try_state<PendingOpenState>()) pending->append(std::move(files));
}

void load_proxy_cache(shell::App& app) {
  auto cache = proxy_cache_load(app.paths().cache / "proxy");
  // Registered before the sweep, so the cache is available even when the sweep fails, which is
  // only logged.
  app.manage(cache);
  auto swept = sweep_orphans(*cache);
  if (!swept.ok()) {
    log::warn(proxy_log_target,
              "[proxy] sweep_orphans failed: " + swept.error().value.get<std::string>());
  } else if (swept.value() > 0) {
    log::info(proxy_log_target, join_text("[proxy] swept ", swept.value(), " orphan partial(s)"));
  }
}

// What writers killed in the middle of a file left in the program's own folders.
void remove_abandoned_temporaries(const shell::AppPaths& paths) {
  std::size_t removed = 0;
  for (const auto& folder : {paths.data, paths.local_data, paths.config}) {
    // Counts add up over the folders: 2, 0 and 1 give a single log line with 3, and a total of
    // zero logs nothing.
    removed += shell::remove_abandoned_replacements_under(folder, 4);
  }
  if (removed > 0) {
    log::info("velmiran_lib", join_text("[startup] ", removed,
                                        " fichier(s) temporaire(s) abandonné(s) supprimé(s)"));
  }
}

void start_hardware_encoder_detection(shell::App& app) {
  try {
    // The detached thread keeps a reference to the app and is never joined, so the app must
    // outlive it. After the main loop, run ends the process while the app still exists.
    std::thread([&app] { hwaccel_detect_thread(app); }).detach();
  } catch (const std::system_error&) {
    // std::thread throws std::system_error when no thread can be created; FatalError is the type
    // that stops start-up.
    throw shell::FatalError("failed to spawn thread");
  }
}

void start_media_server(shell::App& app) {
  auto server = std::make_shared<MediaServer>();
  auto token = new_media_server_token();
  // The port is read from the server before it runs, so the state is in place early. State and
  // routes must carry the same token, hence the copy here.
  app.manage(std::make_shared<MediaServerState>(MediaServerState{server->port(), token}));
  MediaRoutes routes{
      .token = token, .relay = app.shared_state<MediaRelay>(), .app_origins = app.page_origins()};
  // The task shares ownership of the server and keeps it alive after this function returns. The
  // lambda is mutable because it moves the routes out, so it can serve only one run.
  app.runtime().spawn_blocking(
      [server, routes = std::move(routes)]() mutable { server->run(std::move(routes)); });
}

void announce_start_links(const shell::DeepLinkPlugin& deep_links) {
  const auto& links = deep_links.current();
  if (links.empty()) return;
  log::info(deep_link_log_target, "[deep-link] démarrage : " + shell::describe_links(links));
}

// Links handed over later reach the log, redacted like every record.
void listen_to_new_links(shell::DeepLinkPlugin& deep_links) {
  deep_links.on_new_links([](const std::vector<std::string>& links) {
    log::info(deep_link_log_target, "[deep-link] reçu : " + shell::describe_links(links));
  });
}

}  // namespace

void setup(shell::App& app, shell::DeepLinkPlugin& deep_links) {
  const auto& paths = app.paths();
  purge_local_separation(app);
  capture_output();
  // Relies on PendingOpenState, which manage_states registers before set-up runs; without it the
  // files would be dropped.
  hand_over_command_line_files(app);
  install_panic_hook(paths.data, false);
  load_proxy_cache(app);
  log::keep_newest_logs(paths.logs, 5);
  remove_abandoned_temporaries(paths);
  // Made now, so the temporaries of exports a crash interrupted go at the start.
  if (auto temp = platform::private_temp_dir(); !temp.ok()) {
    log::warn("velmiran_lib",
              "[startup] dossier temporaire : " + temp.error().value.get<std::string>());
  }
  start_media_server(app);
  // There is no main window when only the browser bridge is served, so each use checks for it.
  if (auto* main = app.window("main")) main->set_decorations(false);
  announce_start_links(deep_links);
  listen_to_new_links(deep_links);
  app.add_plugin(
      shell::make_secret_store_plugin(paths.local_data / shell::secret_store_salt_file_name));
  start_hardware_encoder_detection(app);
  transcription_cache_startup_sweep(app);
  sweep_cloud_media_staging(paths.cache);
  sweep_cloud_export_partials(paths.cache);
  if (auto* main = app.window("main")) main->allow_microphone_requests();
  app.manage(std::make_shared<DiscordRpcState>(spawn_discord_worker(app)));
}

}  // namespace velmiran

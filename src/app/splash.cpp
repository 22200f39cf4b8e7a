/*
 * Moves the user from the splash window to the main one and decides what a close request does.
 * splash_done stores the payload, checks both windows, marks the hand-off, emits the payload and
 * asks the splash to close; the main window appears once the splash is gone. The payload stays in
 * SplashState after the event, so a page can still take it with consume_splash_payload. Payload
 * and hand-off flag each have a mutex, since commands running as tasks and window events on the
 * main thread share the state.
 */
#include "app/splash.hpp"

#include <chrono>

#include "log/file.hpp"
#include "shell/main_loop.hpp"

namespace velmiran {
namespace {

constexpr std::string_view main_label = "main";
constexpr std::string_view splash_label = "splashscreen";
constexpr auto page_close_timeout = std::chrono::seconds(10);

// Optional keys written only when present.
template <class T>
void put_if_present(shell::Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Optional keys always written, null when absent.
template <class T>
shell::Json or_null(const std::optional<T>& value) {
  return value ? shell::Json(*value) : shell::Json(nullptr);
}

std::string not_found(std::string_view label) {
  return "window '" + std::string(label) + "' not found";
}

void reveal_main(shell::App& app) {
  auto* main = app.window(main_label);
  if (!main) return;
  main->show();
  main->restore_saved_state();
  main->set_focus();
}

}  // namespace

shell::Json encode(const SplashUserPayload& user) {
  shell::Json object = {{"id", user.id}, {"name", user.name}, {"email", user.email}};
  put_if_present(object, "image", user.image);
  return object;
}

// Absent values take two forms, and the page sees the difference: a project with neither duration
// nor status gives "duration": null and no "status" key at all.
shell::Json encode(const SplashProjectPayload& project) {
  shell::Json object = {{"id", project.id},
                        {"name", project.name},
                        {"path", project.path},
                        {"appDataPath", or_null(project.app_data_path)},
                        {"lastOpened", project.last_opened},
                        {"duration", or_null(project.duration)},
                        {"tracksCount", or_null(project.tracks_count)},
                        {"videoPath", or_null(project.video_path)},
                        {"createdAt", project.created_at},
                        {"updatedAt", project.updated_at}};
  put_if_present(object, "status", project.status);
  put_if_present(object, "kind", project.kind);
  put_if_present(object, "workspace", project.workspace);
  put_if_present(object, "isCloud", project.is_cloud);
  put_if_present(object, "ownerId", project.owner_id);
  put_if_present(object, "cloudVersion", project.cloud_version);
  put_if_present(object, "lastSyncedAt", project.last_synced_at);
  put_if_present(object, "syncRole", project.sync_role);
  put_if_present(object, "mirrorAccount", project.mirror_account);
  return object;
}

shell::Json encode(const SplashPayload& payload) {
  // Starts as an array, so a payload without projects encodes as an empty list and not as null.
  auto projects = shell::Json::array();
  for (const auto& project : payload.projects) projects.push_back(encode(project));
  return {{"projects", std::move(projects)},
          {"currentUser", payload.current_user ? encode(*payload.current_user) : nullptr}};
}

void SplashState::store(SplashPayload payload) {
  std::lock_guard lock(payload_mutex_);
  // A later payload replaces an earlier one, whether or not that one was taken.
  payload_ = std::move(payload);
}

std::optional<SplashPayload> SplashState::take() {
  std::lock_guard lock(payload_mutex_);
  // Empties the state, so a second call gets nothing until another payload is stored.
  return std::exchange(payload_, std::nullopt);
}

std::optional<SplashPayload> SplashState::peek() const {
  std::lock_guard lock(payload_mutex_);
  // Returns a copy and leaves the payload in place for a later take.
  return payload_;
}

void SplashState::mark_handed_off() {
  std::lock_guard lock(handed_off_mutex_);
  handed_off_ = true;
}

bool SplashState::handed_off() const {
  std::lock_guard lock(handed_off_mutex_);
  return handed_off_;
}

Result<Nothing> show_splashscreen_window(shell::App& app) {
  log::info("velmiran::splash", "[splash-boot] show_splashscreen_window invoked");
  auto* splash = app.window(splash_label);
  if (!splash) return not_found(splash_label);
  splash->show();
  splash->set_focus();
  return Nothing{};
}

// The hand-off needs both windows: without "main" the splash stays open, so the process never
// lingers with no window at all.
Result<Nothing> splash_done(shell::App& app, SplashState& state, SplashPayload payload) {
  // Stored before the windows are checked, so the payload remains available even when the command
  // fails below.
  state.store(std::move(payload));
  // Windows are looked up on the main thread, and this task waits for the answer. If both are
  // missing, the error names "main".
  const auto missing = shell::run_on_main([&app]() -> std::optional<std::string> {
    if (!app.window(main_label)) return not_found(main_label);
    if (!app.window(splash_label)) return not_found(splash_label);
    return std::nullopt;
  });
  if (missing) return *missing;
  // Must precede the close request below: until the flag is set, on_window_event holds back the
  // closing of the splash and asks its page instead.
  state.mark_handed_off();
  // Nothing is emitted if a page has already taken the payload since it was stored.
  if (auto stored = state.peek()) app.emit("splash-payload-ready", encode(*stored));
  // Posted without waiting, so the command may return before the windows change.
  shell::post_main([&app] {
    auto* splash = app.window(splash_label);
    // The splash may have gone since the check above; no destroy event would follow, so the main
    // window is revealed directly.
    if (!splash) return reveal_main(app);
    // Registered before the close is requested, so that the destruction cannot be missed.
    splash->on_destroyed([&app] { reveal_main(app); });
    splash->request_close();
  });
  return Nothing{};
}

Result<std::optional<SplashPayload>> consume_splash_payload(SplashState& state) {
  return state.take();
}

Result<Nothing> quit_app(shell::App& app) {
  // The process ends with code 1 here, whereas the close path in on_window_event uses 0.
  app.exit(1);
  return Nothing{};
}

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  const auto* splash = app.try_state<SplashState>();
  // After the hand-off the splash closes without asking its page. Before it, the splash is treated
  // like other windows.
  if (window.label() == splash_label && splash && splash->handed_off()) return;
  event.prevent_close();
  // The callback ends the whole program, not just this window, so closing the splash before the
  // hand-off can also quit.
  window.ask_page_to_close(page_close_timeout, [&app] { app.exit(0); });
}

}  // namespace velmiran

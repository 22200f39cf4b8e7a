#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/app.hpp"

namespace velmiran {

// The signed-in user the splash page hands to the main window.
struct SplashUserPayload {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> image;
};

// One row of the projects index as the splash page maps it. Never interpreted here.
struct SplashProjectPayload {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> app_data_path;
  std::string last_opened;
  std::optional<std::string> duration;
  std::optional<std::int64_t> tracks_count;
  std::optional<std::string> video_path;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> status;
  std::optional<std::string> kind;
  std::optional<std::string> workspace;
  std::optional<bool> is_cloud;
  std::optional<std::string> owner_id;
  std::optional<std::int64_t> cloud_version;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> sync_role;
  std::optional<std::string> mirror_account;
};

struct SplashPayload {
  std::vector<SplashProjectPayload> projects;
  std::optional<SplashUserPayload> current_user;
};

shell::Json encode(const SplashUserPayload& user);
shell::Json encode(const SplashProjectPayload& project);
shell::Json encode(const SplashPayload& payload);

// What the splash window hands to the main window. The two slots are locked separately and
// never together.
class SplashState {
 public:
  void store(SplashPayload payload);
  std::optional<SplashPayload> take();
  std::optional<SplashPayload> peek() const;
  void mark_handed_off();
  bool handed_off() const;

 private:
  mutable std::mutex payload_mutex_;
  std::optional<SplashPayload> payload_;
  mutable std::mutex handed_off_mutex_;
  bool handed_off_ = false;
};

Result<Nothing> show_splashscreen_window(shell::App& app);
Result<Nothing> splash_done(shell::App& app, SplashState& state, SplashPayload payload);
Result<std::optional<SplashPayload>> consume_splash_payload(SplashState& state);
Result<Nothing> quit_app(shell::App& app);

// Close requests: the hand-off closes the splash window quietly; any other close lets the page
// run its close sequence (at most 10 s) and then ends the process with exit code 0.
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace velmiran

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/ipc.hpp"

namespace shell {

// The GTK and WebKit side of the shell: the windows of the context, their web views, the app
// and IPC schemes that serve them, and events evaluated in their pages. Main thread only.
class WindowSet {
 public:
  using EventDispatch = std::function<void(Window&, WindowEvent&)>;

  // With `automation` (test builds only), a WebDriver session may drive the main window.
  WindowSet(const AppContext& context, const IpcRouter& router, RenderMode render_mode,
            bool automation, EventDispatch dispatch);
  ~WindowSet();

  void create_windows();  // hidden, in the order of the context
  Window* find(std::string_view label);
  // `target` limits delivery to one window label.
  void deliver(std::string_view event, const std::string& payload_json,
               const std::optional<std::string>& target);
  // "window" and "window-state".
  std::vector<std::shared_ptr<Plugin>> plugins();
  void save_window_state();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Window state file ".window-state.json" in the configuration folder of the application.
std::string window_state_path(const AppContext& context);

}  // namespace shell

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/paths.hpp"
#include "shell/plugin.hpp"
#include "shell/runtime.hpp"

namespace shell {

// The origin of the pages in the web view (the custom scheme on the host localhost).
inline constexpr std::string_view app_page_origin = "app://localhost";

// A window of the application. Every method runs on the main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  virtual void set_decorations(bool on) = 0;
  virtual bool is_visible() const = 0;
  // Size, position, maximised state and visibility as the window-state file last saw them.
  virtual void restore_saved_state() = 0;
  // The same close request as the user's close button: the window-event handler sees it.
  virtual void request_close() = 0;
  virtual void destroy() = 0;
  // Runs once, on the main thread, after the window is gone.
  virtual void on_destroyed(std::function<void()> listener) = 0;
  // Asks the page to run its close sequence; `then` runs once, when the page has finished or
  // after `timeout`, whichever comes first.
  virtual void ask_page_to_close(std::chrono::milliseconds timeout, std::function<void()> then) = 0;
  // The page may use the microphone without a prompt; other permissions keep their handling.
  virtual void allow_microphone_requests() = 0;
  // Runs a script in the window's page, without waiting for it.
  virtual void evaluate_script(const std::string& script) = 0;
};

// What the window-event handler sees: a close request it may prevent, or a destruction.
struct WindowEvent {
  enum class Kind { close_requested, destroyed };
  Kind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// How the web views draw: "auto" leaves WebKit's defaults; "compatibility" avoids the DMA-BUF
// renderer that some drivers show blank; "no_acceleration" draws without the GPU.
enum class RenderMode { automatic, compatibility, no_acceleration };

struct AppOptions {
  // Open the windows of the context (needs a display).
  bool windows = true;
  // Serve the pages, commands and events to a browser on loopback (prints its address).
  bool browser_bridge = false;
  RenderMode render_mode = RenderMode::automatic;
  // Let a WebDriver service drive the main window (honoured in test builds only).
  bool automation = false;
  // The process's command line, program path first.
  std::vector<std::string> arguments;
};

// The desktop shell: built from the application context, it owns the windows, the managed
// states, the plug-ins and the command channel, and runs the main loop.
class App {
 public:
  using InvokeHandler = std::function<bool(App&, Invoke&)>;
  using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
  using SetupHook = std::function<void(App&)>;

  App(AppContext context, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registration, before `run`.
  void add_plugin(std::shared_ptr<Plugin> plugin);
  void on_window_event(WindowEventHandler handler);
  void set_setup(SetupHook hook);
  void set_invoke_handler(InvokeHandler handler);
  // Before the windows exist (a plug-in's setup at the latest).
  void set_render_mode(RenderMode mode);

  // Managed states: one value per type, shared by every thread, each guarding itself.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    manage_erased(typeid(T), std::move(state));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }
  // A shared reference, for work that may outlive the caller; nullptr when there is none.
  template <class T>
  std::shared_ptr<T> shared_state() const {
    return std::static_pointer_cast<T>(find_shared_state(typeid(T)));
  }

  // Initialises the plug-ins in registration order, creates the windows (hidden), runs the setup
  // hook, serves the pages and runs the main loop. Returns the exit code.
  int run();

  // At run time.
  Window* window(std::string_view label);  // main thread only; nullptr when there is none
  void emit(std::string_view event, const Json& payload);  // any thread, every window
  void emit_to(std::string_view label, std::string_view event, const Json& payload);  // any thread
  void exit(int code);  // any thread: ends the main loop, then the process
  Runtime& runtime();
  const AppContext& context() const;
  const AppPaths& paths() const;
  const std::vector<std::string>& arguments() const;
  // Every origin the pages are served under: the web view's scheme origin and the http and https
  // origins of its localhost sub-domain, plus the browser bridge's while it runs.
  std::vector<std::string> page_origins() const;
  // Every plug-in command routed, as the pages name them: "plugin:<plug-in>|<command>".
  std::vector<std::string> plugin_commands() const;

 private:
  struct Impl;
  void manage_erased(std::type_index type, std::shared_ptr<void> state);
  void* find_state(std::type_index type) const;
  std::shared_ptr<void> find_shared_state(std::type_index type) const;

  std::unique_ptr<Impl> impl_;
};

// Thrown during the build for a fatal start-up error; `run`'s caller reports it and exits.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace shell

/*
 * Builds the application and runs its GLib main loop, tying plug-ins, command routing, the browser
 * bridge and the windows together. Settings and plug-ins collect in `App::Impl` until `run`, which
 * sets up the plug-ins, starts the bridge, makes the windows, calls the setup hook and then blocks
 * until an exit request or a termination signal. Commands reach plug-ins through the shared
 * router; events go the other way, through `Impl::deliver`, to bridge pages and windows. Managed
 * states sit behind a mutex of their own.
 */
#include "shell/app.hpp"

#include <cxxabi.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <csignal>
#include <iostream>
#include <mutex>

#include "browser_bridge.hpp"
#include "plugins/command_table.hpp"
#include "shell/ipc.hpp"
#include "shell/main_loop.hpp"
#include "windows.hpp"

namespace shell {
namespace {

std::string type_name(std::type_index type) {
  int status = 0;
  // The demangler allocates its result with malloc, so it is released with `free`; when demangling
  // fails the raw name is used.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : type.name();
}

// The arguments of "plugin:event|emit" and "plugin:event|emit_to".
struct EmitArgs {
  std::optional<std::string> target;  // emit_to only
  std::string event;
  Json payload;
};

EmitArgs read_emit_args(const Json& value, bool targeted) {
  const RecordReader reader(value, "EmitArgs");
  return {targeted ? std::optional(reader.required<std::string>("target")) : std::nullopt,
          reader.required<std::string>("event"), reader.optional<Json>("payload").value_or(Json())};
}

// "plugin:event|emit" and "plugin:event|emit_to": a page sends an event to every window or one.
std::shared_ptr<Plugin> make_event_plugin() {
  return std::make_shared<plugins::TablePlugin>("event", [](App& app) {
    auto emit = [&app](bool targeted) {
      return [&app, targeted](const Json& body) {
        const auto args = read_emit_args(body, targeted);
        if (args.target) {
          app.emit_to(*args.target, args.event, args.payload);
        } else {
          app.emit(args.event, args.payload);
        }
      };
    };
    return std::vector<plugins::Command>{
        plugins::command("emit", plugins::Runs::main_thread, emit(false),
                         plugins::record_args<Json>()),
        plugins::command("emit_to", plugins::Runs::main_thread, emit(true),
                         plugins::record_args<Json>())};
  });
}

}  // namespace

// Member order matters: `paths` and `router` are initialised from `context`, so it comes first,
// and the bridge, which keeps references to `context` and `router`, is destroyed before them
// because it is declared later.
struct App::Impl {
  AppContext context;
  AppOptions options;
  AppPaths paths = app_paths(context.identifier);
  Runtime runtime;
  IpcRouter router{random_key(), context.capability};
  std::vector<std::shared_ptr<Plugin>> plugins;
  WindowEventHandler window_event_handler;
  SetupHook setup;
  InvokeHandler invoke_handler;
  mutable std::mutex states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::unique_ptr<WindowSet> windows;
  std::unique_ptr<BrowserBridge> bridge;
  GMainLoop* loop = nullptr;
  bool building = false;
  int exit_code = 0;

  Impl(AppContext context_in, AppOptions options_in)
      : context(std::move(context_in)), options(options_in) {}

  // A termination signal ends the loop like an exit request, so children are ended too.
  void end_loop_on_signal(int signal) {
    struct Stop {
      Impl* impl;
      int code;
    };
    // GLib runs the callback from the main loop, not inside the signal handler, so it may touch
    // `exit_code` and the loop. The code follows the shell convention: SIGTERM (15) gives 143,
    // SIGINT (2) gives 130. Removing the source also runs the last callback, which frees the
    // `Stop`.
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        [](gpointer data) -> gboolean {
          const auto* stop = static_cast<Stop*>(data);
          stop->impl->exit_code = stop->code;
          g_main_loop_quit(stop->impl->loop);
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Stop>(Stop{this, 128 + signal}).release(),
        [](gpointer data) { std::unique_ptr<Stop>{static_cast<Stop*>(data)}; });
  }

  void deliver(std::string_view event, const Json& payload,
               const std::optional<std::string>& target) {
    // Encoded once for all receivers; a payload that cannot be encoded is sent as null.
    const auto encoded = encode_json(payload);
    const auto json = encoded.ok() ? encoded.json : "null";
    // The bridge queues under its own locks on the calling thread, while windows are reached
    // through a posted task, which owns copies because `event` may not outlive this call.
    if (bridge) bridge->deliver(event, json, target);
    if (!windows) return;
    post_main([this, event = std::string(event), json, target] {
      windows->deliver(event, json, target);
    });
  }
};

App::App(AppContext context, AppOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), options)) {}

App::~App() = default;

// Before `run`, plug-ins wait for the build; during the build (the setup hook) they are set up
// and routed at once, in the order they come.
void App::add_plugin(std::shared_ptr<Plugin> plugin) {
  // `building` is not cleared after the build, so a plug-in added while the loop runs is also set
  // up at once.
  if (!impl_->building) return impl_->plugins.push_back(std::move(plugin));
  plugin->setup(*this);
  impl_->router.add_plugin(std::move(plugin));
}
void App::on_window_event(WindowEventHandler handler) {
  impl_->window_event_handler = std::move(handler);
}
void App::set_render_mode(RenderMode mode) {
  impl_->options.render_mode = mode;
}
void App::set_setup(SetupHook hook) {
  impl_->setup = std::move(hook);
}
void App::set_invoke_handler(InvokeHandler handler) {
  impl_->invoke_handler = std::move(handler);
}

void App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(impl_->states_mutex);
  if (!impl_->states.emplace(type, std::move(state)).second) {
    throw FatalError("state for type '" + type_name(type) + "' is already being managed");
  }
}

void* App::find_state(std::type_index type) const {
  // The raw pointer outlives the temporary `shared_ptr` because the map keeps its own reference
  // and no entry is ever removed.
  return find_shared_state(type).get();
}

std::shared_ptr<void> App::find_shared_state(std::type_index type) const {
  std::lock_guard lock(impl_->states_mutex);
  const auto found = impl_->states.find(type);
  return found == impl_->states.end() ? nullptr : found->second;
}

int App::run() {
  auto& impl = *impl_;
  impl.loop = g_main_loop_new(nullptr, FALSE);
  // Makes this thread the owner of the default context before the loop runs; otherwise GLib's
  // `g_main_context_invoke` could run a callback on another calling thread during the build.
  g_main_context_acquire(g_main_context_default());
  if (impl.options.windows && !gtk_init_check(nullptr, nullptr)) {
    throw FatalError("cannot open a display for the windows");
  }
  // Must come before the loop below: a plug-in added from another's `setup` is then set up
  // directly instead of being pushed into the vector under iteration, which could invalidate the
  // iterator.
  impl.building = true;
  impl.plugins.insert(impl.plugins.begin(), make_event_plugin());
  for (auto& plugin : impl.plugins) {
    plugin->setup(*this);
    impl.router.add_plugin(plugin);
  }
  impl.router.set_app_handler([this](Invoke& invoke) {
    return impl_->invoke_handler && impl_->invoke_handler(*this, invoke);
  });
  if (impl.options.browser_bridge) {
    impl.bridge = std::make_unique<BrowserBridge>(impl.context, impl.router);
    std::cout << "bridge: " << impl.bridge->start() << std::endl;
  }
  if (impl.options.windows) {
    impl.windows = std::make_unique<WindowSet>(
        impl.context, impl.router, impl.options.render_mode, impl.options.automation,
        [this](Window& window, WindowEvent& event) {
          if (impl_->window_event_handler) impl_->window_event_handler(*this, window, event);
        });
    // Routed before the windows are created, so their pages find these commands from the start.
    for (auto& plugin : impl.windows->plugins()) {
      plugin->setup(*this);
      impl.router.add_plugin(std::move(plugin));
    }
    impl.windows->create_windows();
  }
  if (impl.setup) impl.setup(*this);
  impl.end_loop_on_signal(SIGTERM);
  impl.end_loop_on_signal(SIGINT);
  g_main_loop_run(impl.loop);
  if (impl.windows) impl.windows->save_window_state();
  return impl.exit_code;
}

Window* App::window(std::string_view label) {
  return impl_->windows ? impl_->windows->find(label) : nullptr;
}

std::vector<std::string> App::page_origins() const {
  std::vector<std::string> origins{std::string(app_page_origin), "http://app.localhost",
                                   "https://app.localhost"};
  if (impl_->bridge) {
    for (auto& origin : impl_->bridge->origins()) origins.push_back(std::move(origin));
  }
  return origins;
}

std::vector<std::string> App::plugin_commands() const {
  std::vector<std::string> names;
  // Read from the router, so plug-ins still waiting for `run` are absent; an entry looks like
  // "plugin:deep-link|get_current".
  for (const auto& plugin : impl_->router.plugins()) {
    for (const auto command : plugin->commands()) {
      names.push_back("plugin:" + std::string(plugin->name()) + "|" + std::string(command));
    }
  }
  return names;
}

void App::emit(std::string_view event, const Json& payload) {
  impl_->deliver(event, payload, std::nullopt);
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  impl_->deliver(event, payload, std::string(label));
}

void App::exit(int code) {
  // The code and the quit travel in one posted task, so the loop cannot end on this request before
  // its code is set.
  post_main([impl = impl_.get(), code] {
    impl->exit_code = code;
    g_main_loop_quit(impl->loop);
  });
}

Runtime& App::runtime() {
  return impl_->runtime;
}
const AppContext& App::context() const {
  return impl_->context;
}
const AppPaths& App::paths() const {
  return impl_->paths;
}
const std::vector<std::string>& App::arguments() const {
  return impl_->options.arguments;
}

}  // namespace shell

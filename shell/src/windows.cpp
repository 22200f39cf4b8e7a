#include "windows.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <map>
#include <vector>

#include "file_drop.hpp"
#include "log/file.hpp"
#include "pages.hpp"
#include "plugins/command_table.hpp"
#include "shell/files.hpp"
#include "shell/main_loop.hpp"
#include "shell/paths.hpp"
#include "shell/plugins/fs.hpp"
#include "tooltips.hpp"

namespace shell {
namespace {

constexpr std::string_view app_origin = app_page_origin;
constexpr std::string_view close_requested_event = "velmiran://close-requested";
// Sent to a window's page when it enters or leaves full screen, maximised or minimised, whoever
// changed it (the page, the window manager, a key the desktop handles).
constexpr std::string_view state_changed_event = "velmiran://state-changed";
constexpr auto announced_states = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED);

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

GdkRGBA parse_colour(const std::optional<std::string>& text) {
  GdkRGBA colour{0, 0, 0, 0};
  if (!text || text->size() < 7 || (*text)[0] != '#') return colour;
  auto channel = [&](std::size_t at) {
    return at + 2 <= text->size() ? std::stoi(text->substr(at, 2), nullptr, 16) / 255.0 : 1.0;
  };
  return {channel(1), channel(3), channel(5), channel(7)};
}

std::string page_uri(const std::string& url) {
  if (url.empty() || url == "index.html") return std::string(app_origin) + "/";
  return std::string(app_origin) + (url.front() == '/' ? url : "/" + url);
}

// Answers a WebKit scheme request with a status, content type, headers and body.
void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto size = body.size();
  auto* owned = std::make_unique<std::string>(std::move(body)).release();  // freed with the GBytes
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size,
      [](gpointer data) { std::unique_ptr<std::string>{static_cast<std::string*>(data)}; }, owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  auto* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(fields, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), fields);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!stream) return body;
  // Read straight into the body, sized by the request's length when it gives one: a large raw
  // body is then read in a few calls, with no copy through a chunk and no regrowth.
  std::size_t expected = 0;
  if (auto* fields = webkit_uri_scheme_request_get_http_headers(request)) {
    expected = static_cast<std::size_t>(
        std::max<goffset>(0, soup_message_headers_get_content_length(fields)));
  }
  std::size_t filled = 0;
  while (true) {
    if (body.size() - filled < (1 << 16)) body.resize(std::max(filled + (1 << 20), expected + 1));
    gsize read = 0;
    const auto room = body.size() - filled;
    if (!g_input_stream_read_all(stream.get(), body.data() + filled, room, &read, nullptr, nullptr))
      break;
    filled += read;
    if (read < room) break;
  }
  body.resize(filled);
  return body;
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  auto* fields = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = fields ? soup_message_headers_get_one(fields, name) : nullptr;
  return value ? value : "";
}

// The pages never play sound themselves (the audio engine does; their video elements are muted
// pictures), yet WebKit gives every media element an audio sink, whose clock then drives the
// picture. A pulsesink clock stalls a picture played after a seek made while paused for as long
// as it stayed paused (seconds of frozen picture before the first frame). Without a system sink
// for the web processes' GStreamer, media elements and Web Audio run on the system clock; the
// microphone's capture (a source) is unaffected. Set before the first web process starts; ranks
// the user set come after ours and win.
void keep_media_elements_off_the_sound_server() {
  std::string ranks =
      "pulsesink:0,pipewiresink:0,alsasink:0,jackaudiosink:0,osssink:0,oss4sink:0,openalsink:0";
  if (const char* own = g_getenv("GST_PLUGIN_FEATURE_RANK"); own && *own) {
    ranks += std::string(",") + own;
  }
  g_setenv("GST_PLUGIN_FEATURE_RANK", ranks.c_str(), TRUE);
}

const std::vector<std::pair<std::string, std::string>> ipc_cors_headers = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type, Velmiran-Invoke-Key, Velmiran-Window"},
    {"Cache-Control", "no-store"},
};

}  // namespace

// Whether this process may open a DRM render node, which the DMA-BUF renderer draws through.
bool drm_render_node_usable() {
  GDir* folder = g_dir_open("/dev/dri", 0, nullptr);
  if (!folder) return false;
  bool usable = false;
  while (const char* name = g_dir_read_name(folder)) {
    const std::string path = std::string("/dev/dri/") + name;
    if (g_str_has_prefix(name, "renderD") && access(path.c_str(), R_OK | W_OK) == 0) {
      usable = true;
      break;
    }
  }
  g_dir_close(folder);
  return usable;
}

std::string window_state_path(const AppContext& context) {
  return (app_paths(context.identifier).config / ".window-state.json").string();
}

// The saved states by window label; nothing when the file is missing. A file that is not a JSON
// object (or is nested beyond any state) is set aside as "<name>.broken-<seconds>", so one bad
// file can neither stop every start nor be lost without a trace.
Json read_window_states(const std::string& path) {
  std::error_code error;
  const auto text = read_regular_file(path, error);
  if (error == std::errc::no_such_file_or_directory) return Json::object();
  auto all = error ? Json(Json::value_t::discarded) : parse_json(text);
  if (all.is_object()) return all;
  const auto aside = path + ".broken-" + std::to_string(g_get_real_time() / G_USEC_PER_SEC);
  velmiran::log::warn("shell::window_state", "unreadable state file set aside as " + aside);
  g_rename(path.c_str(), aside.c_str());
  return Json::object();
}

class GtkAppWindow final : public Window {
 public:
  GtkAppWindow(WindowSet::EventDispatch& dispatch, const WindowConfig& config,
               WebKitWebContext* web_context, const std::string& runtime, RenderMode render_mode,
               bool automated)
      : dispatch_(dispatch), label_(config.label) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_resizable(window_, config.resizable);
    if (config.transparent) {
      if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_)))) {
        gtk_widget_set_visual(GTK_WIDGET(window_), visual);
      }
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
        content_manager(runtime), "settings", settings(render_mode), "website-policies",
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr),
        "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    const auto background = parse_colour(config.background);
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) { return TRUE; }),
                     nullptr);
    // A page being replaced leaves its line readers behind; only "main" reads lines.
    if (label_ == "main") {
      g_signal_connect(view_, "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_STARTED) close_line_readers();
                       }),
                       nullptr);
    }
    if (config.drag_drop) {
      watch_file_drops(GTK_WIDGET(view_), [this](std::string_view event, const Json& payload) {
        evaluate(event, payload.dump(), label_);
      });
    }
    quiet_tooltips_after_press(GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    webkit_web_view_load_uri(view_, page_uri(config.url).c_str());
  }

  const std::string& label() const override { return label_; }
  bool alive() const { return window_ != nullptr; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk() const { return window_; }

  void show() override {
    if (window_) gtk_widget_show(GTK_WIDGET(window_));
  }
  void set_focus() override {
    if (window_) gtk_window_present(window_);
  }
  void set_decorations(bool on) override {
    if (window_) gtk_window_set_decorated(window_, on);
  }
  bool is_visible() const override {
    return window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
  }
  void request_close() override {
    if (window_) gtk_window_close(window_);
  }
  void destroy() override {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }
  void on_destroyed(std::function<void()> listener) override {
    destroyed_listeners_.push_back(std::move(listener));
  }

  // A page that does not answer within `timeout` is closed all the same. A page that answers
  // (`hold_close`) may take its time to ask the user, and may keep the window (`abandon_close`);
  // a close request while it asks gives it `timeout` again, so a page stuck after answering
  // still lets the window close.
  void ask_page_to_close(std::chrono::milliseconds timeout, std::function<void()> then) override {
    if (!window_) return;
    close_timeout_ = timeout;
    start_close_timer();
    if (close_pending_) return;
    close_pending_ = std::move(then);
    evaluate(close_requested_event, "null", label_);
  }

  void hold_close() {
    if (close_timer_) g_source_remove(std::exchange(close_timer_, 0));
  }

  void abandon_close() {
    hold_close();
    close_pending_ = nullptr;
  }

  void evaluate_script(const std::string& script) override {
    if (!window_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void evaluate(std::string_view event, const std::string& payload_json,
                const std::optional<std::string>& target) {
    evaluate_script("window.__VELMIRAN__&&window.__VELMIRAN__.__emit(" + Json(event).dump() + "," +
                    payload_json + "," + (target ? Json(*target).dump() : "null") + ")");
  }

  Json saved_state() const {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &x, &y);
    return {{"width", width},
            {"height", height},
            {"x", x},
            {"y", y},
            {"maximized", gtk_window_is_maximized(window_) == TRUE},
            {"fullscreen", state_flags() & GDK_WINDOW_STATE_FULLSCREEN ? true : false},
            {"visible", is_visible()}};
  }

  // Members of the wrong type count as absent: the file is ours, but anything may have written it.
  void restore_saved_state() override {
    const auto all = read_window_states(state_path_);
    const auto found = all.find(label_);
    if (!window_ || found == all.end() || !found->is_object()) return;
    const auto& state = *found;
    const auto number = [&state](const char* key) -> std::optional<int> {
      const auto member = state.find(key);
      if (member == state.end() || !member->is_number_integer()) return std::nullopt;
      const auto value = member->get<std::int64_t>();
      return std::in_range<int>(value) ? std::optional(static_cast<int>(value)) : std::nullopt;
    };
    const auto flag = [&state](const char* key, bool otherwise) {
      const auto member = state.find(key);
      return member != state.end() && member->is_boolean() ? member->get<bool>() : otherwise;
    };
    const auto width = number("width");
    const auto height = number("height");
    if (width && height && *width > 0 && *height > 0) gtk_window_resize(window_, *width, *height);
    const auto x = number("x");
    const auto y = number("y");
    if (x && y) gtk_window_move(window_, *x, *y);
    if (flag("maximized", false)) gtk_window_maximize(window_);
    if (flag("visible", true)) gtk_widget_show(GTK_WIDGET(window_));
  }

  void set_state_path(std::string path) { state_path_ = std::move(path); }

  void allow_microphone_requests() override {
    if (view_)
      g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  }

  GdkWindowState state_flags() const {
    auto* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  }

 private:
  static WebKitUserContentManager* content_manager(const std::string& runtime) {
    auto* manager = webkit_user_content_manager_new();
    // The runtime, and with it the invoke key, reaches only the app's own top-level pages.
    const std::string allow = std::string(app_origin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    auto* script =
        webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return manager;
  }

  // The browser's own features stay off: developer tools (outside debug builds), caret browsing,
  // the context menu and downloads; the page owns the keyboard.
  static WebKitSettings* settings(RenderMode render_mode) {
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_caret_browsing(settings, FALSE);
    if (render_mode == RenderMode::no_acceleration) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
#ifdef VELMIRAN_DEVELOPER_TOOLS
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    return settings;
  }

  // Pages stay on the app's origin; links elsewhere are not followed inside the window.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string_view uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(app_origin)) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Microphone only: a camera, or any other permission, keeps the web view's default handling.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!webkit_user_media_permission_is_for_audio_device(media) ||
        webkit_user_media_permission_is_for_video_device(media)) {
      return FALSE;
    }
    webkit_permission_request_allow(request);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    WindowEvent event{WindowEvent::Kind::close_requested};
    window->dispatch_(*window, event);
    return event.close_prevented;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    if (!(event->changed_mask & announced_states)) return FALSE;
    const auto state = event->new_window_state;
    const Json payload = {{"fullscreen", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
                          {"maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
                          {"minimized", (state & GDK_WINDOW_STATE_ICONIFIED) != 0}};
    auto* window = static_cast<GtkAppWindow*>(self);
    window->evaluate(state_changed_event, payload.dump(), window->label_);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    window->window_ = nullptr;
    WindowEvent event{WindowEvent::Kind::destroyed};
    window->dispatch_(*window, event);
    for (auto& listener : std::exchange(window->destroyed_listeners_, {})) listener();
    window->finish_close();
  }

  static gboolean on_close_timeout(gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    window->close_timer_ = 0;
    window->finish_close();
    return G_SOURCE_REMOVE;
  }

  void start_close_timer() {
    hold_close();
    close_timer_ =
        g_timeout_add(static_cast<guint>(close_timeout_.count()), on_close_timeout, this);
  }

  void finish_close() {
    if (close_timer_) g_source_remove(std::exchange(close_timer_, 0));
    if (auto then = std::exchange(close_pending_, nullptr)) then();
  }

  WindowSet::EventDispatch& dispatch_;
  std::string label_;
  std::string state_path_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::function<void()>> destroyed_listeners_;
  std::function<void()> close_pending_;
  std::chrono::milliseconds close_timeout_{0};
  guint close_timer_ = 0;
};

// The arguments of the window commands: the window named by `label`, else the calling one.
struct WindowArgs {
  std::optional<std::string> label;
};

struct FullscreenArgs {
  std::optional<std::string> label;
  bool value;
};

// `theme`: "light" or "dark", or none to follow the system.
struct ThemeArgs {
  std::optional<std::string> label;
  std::optional<std::string> theme;
};

template <>
struct Decoder<WindowArgs> {
  static WindowArgs decode(const Json& value) {
    return {RecordReader(value, "WindowArgs").optional<std::string>("label")};
  }
};

template <>
struct Decoder<FullscreenArgs> {
  static FullscreenArgs decode(const Json& value) {
    const RecordReader reader(value, "FullscreenArgs");
    return {reader.optional<std::string>("label"), reader.required<bool>("value")};
  }
};

template <>
struct Decoder<ThemeArgs> {
  static ThemeArgs decode(const Json& value) {
    const RecordReader reader(value, "ThemeArgs");
    return {reader.optional<std::string>("label"), reader.optional<std::string>("theme")};
  }
};

namespace {

using plugins::Answer;
using plugins::Refusal;

// The theme of what GTK draws itself (file choosers, message dialogs): the application's dark
// preference, or the system's own setting back.
Answer set_theme(const ThemeArgs& args) {
  auto* settings = gtk_settings_get_default();
  if (!args.theme) {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    return Json();
  }
  if (*args.theme != "light" && *args.theme != "dark")
    return Refusal{"unknown theme '" + *args.theme + "'"};
  g_object_set(settings, "gtk-application-prefer-dark-theme", *args.theme == "dark", nullptr);
  return Json();
}

// A command on one window: `fn(window, args)` answers its value.
template <class Args, class Fn>
plugins::Command on_window(WindowSet& windows, std::string_view name, Fn fn) {
  return plugins::command(
      name, plugins::Runs::main_thread,
      [&windows, fn](const Args& args, const std::string& caller) -> Answer {
        const auto label = args.label.value_or(caller);
        auto* window = static_cast<GtkAppWindow*>(windows.find(label));
        if (!window) return Refusal{"window '" + label + "' not found"};
        return fn(*window, args);
      },
      plugins::record_args<Args>(), plugins::caller_window());
}

// A window command without arguments besides `label`: `fn(window)` answers its value.
template <class Fn>
plugins::Command window_command(WindowSet& windows, std::string_view name, Fn fn) {
  return on_window<WindowArgs>(
      windows, name, [fn](GtkAppWindow& window, const WindowArgs&) { return fn(window); });
}

// "plugin:window|<command>": the calling window, or the one named by `label`.
std::vector<plugins::Command> window_commands(WindowSet& windows) {
  auto command = [&windows](std::string_view name, Json (*fn)(GtkAppWindow&)) {
    return window_command(windows, name, fn);
  };
  return {
      command("close", [](GtkAppWindow& w) { return w.request_close(), Json(); }),
      command("destroy", [](GtkAppWindow& w) { return w.destroy(), Json(); }),
      // The page runs its close sequence (it may ask the user), then keeps the window.
      command("close_held", [](GtkAppWindow& w) { return w.hold_close(), Json(); }),
      command("close_abandoned", [](GtkAppWindow& w) { return w.abandon_close(), Json(); }),
      command("maximize", [](GtkAppWindow& w) { return gtk_window_maximize(w.gtk()), Json(); }),
      command("unmaximize", [](GtkAppWindow& w) { return gtk_window_unmaximize(w.gtk()), Json(); }),
      command("toggle_maximize",
              [](GtkAppWindow& w) {
                gtk_window_is_maximized(w.gtk()) ? gtk_window_unmaximize(w.gtk())
                                                 : gtk_window_maximize(w.gtk());
                return Json();
              }),
      command("minimize", [](GtkAppWindow& w) { return gtk_window_iconify(w.gtk()), Json(); }),
      on_window<FullscreenArgs>(windows, "set_fullscreen",
                                [](GtkAppWindow& w, const FullscreenArgs& args) {
                                  args.value ? gtk_window_fullscreen(w.gtk())
                                             : gtk_window_unfullscreen(w.gtk());
                                  return Json();
                                }),
      on_window<ThemeArgs>(windows, "set_theme",
                           [](GtkAppWindow&, const ThemeArgs& args) { return set_theme(args); }),
      command("start_dragging",
              [](GtkAppWindow& w) {
                auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
                int x = 0, y = 0;
                gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
                gtk_window_begin_move_drag(w.gtk(), 1, x, y, GDK_CURRENT_TIME);
                return Json();
              }),
      command("is_maximized",
              [](GtkAppWindow& w) { return Json(gtk_window_is_maximized(w.gtk()) == TRUE); }),
      command("is_fullscreen",
              [](GtkAppWindow& w) {
                return Json((w.state_flags() & GDK_WINDOW_STATE_FULLSCREEN) != 0);
              }),
      command("is_minimized",
              [](GtkAppWindow& w) {
                return Json((w.state_flags() & GDK_WINDOW_STATE_ICONIFIED) != 0);
              }),
      command("is_visible", [](GtkAppWindow& w) { return Json(w.is_visible()); }),
      command("is_focused",
              [](GtkAppWindow& w) { return Json(gtk_window_is_active(w.gtk()) == TRUE); }),
      command("is_decorated",
              [](GtkAppWindow& w) { return Json(gtk_window_get_decorated(w.gtk()) == TRUE); }),
      command("title",
              [](GtkAppWindow& w) {
                const char* title = gtk_window_get_title(w.gtk());
                return Json(title ? title : "");
              }),
      command("inner_size",
              [](GtkAppWindow& w) {
                int width = 0, height = 0;
                gtk_window_get_size(w.gtk(), &width, &height);
                return Json{{"width", width}, {"height", height}};
              }),
      command("outer_position",
              [](GtkAppWindow& w) {
                int x = 0, y = 0;
                gtk_window_get_position(w.gtk(), &x, &y);
                return Json{{"x", x}, {"y", y}};
              }),
      command(
          "scale_factor",
          [](GtkAppWindow& w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk()))); }),
  };
}

// "plugin:window-state|<command>": the saved size, place and state of the windows.
std::vector<plugins::Command> window_state_commands(WindowSet& windows) {
  return {
      plugins::command("filename", plugins::Runs::main_thread,
                       [] { return Answer(Json(".window-state.json")); }),
      plugins::command("save_window_state", plugins::Runs::main_thread,
                       [&windows] {
                         windows.save_window_state();
                         return Answer(Json());
                       }),
      window_command(windows, "restore_state",
                     [](GtkAppWindow& w) {
                       w.restore_saved_state();
                       return Json();
                     }),
  };
}

}  // namespace

struct WindowSet::Impl {
  const AppContext& context;
  const IpcRouter& router;
  RenderMode render_mode;
  bool automation;
  EventDispatch dispatch;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<GtkAppWindow>> windows;

  GtkAppWindow* by_view(WebKitWebView* view) {
    for (auto& window : windows) {
      if (window->view() == view) return window.get();
    }
    return nullptr;
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    auto page = serve_page(impl->context, webkit_uri_scheme_request_get_path(request), {});
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", page.mime}};
    if (!page.csp.empty()) headers.emplace_back("Content-Security-Policy", page.csp);
    finish(request, page.status, page.mime, std::move(page.body), headers);
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (std::string_view(webkit_uri_scheme_request_get_http_method(request)) == "OPTIONS") {
      return finish(request, 204, "text/plain", {}, ipc_cors_headers);
    }
    auto* owner = impl->by_view(webkit_uri_scheme_request_get_web_view(request));
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with('/')) path.remove_prefix(1);
    IpcRequest ipc{percent_decode(path), header(request, "Content-Type"),
                   header(request, "Velmiran-Invoke-Key"), owner ? owner->label() : "",
                   read_body(request)};
    g_object_ref(request);
    auto reply = std::make_shared<Reply>([request](bool ok, std::string json) {
      post_main([request, ok, json = std::move(json)]() mutable {
        finish(request, ok ? 200 : 400, "application/json", std::move(json), ipc_cors_headers);
        g_object_unref(request);
      });
    });
    impl->router.route(std::move(ipc), std::move(reply));
  }

#ifdef VELMIRAN_TEST_HOOKS
  // A WebDriver session drives the main window: every browsing context it asks for is that
  // window's web view, already showing the studio.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "velmiran");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto* impl = static_cast<Impl*>(self);
                       for (auto& window : impl->windows) {
                         if (window->alive() && window->label() == "main") return window->view();
                       }
                       return nullptr;
                     }),
                     self);
  }
#endif
};

// A close request is the last moment a window's size and place can be read: save them then.
WindowSet::WindowSet(const AppContext& context, const IpcRouter& router, RenderMode render_mode,
                     bool automation, EventDispatch dispatch)
    : impl_(std::make_unique<Impl>(
          context, router, render_mode, automation,
          [this, dispatch = std::move(dispatch)](Window& window, WindowEvent& event) {
            if (event.kind == WindowEvent::Kind::close_requested) save_window_state();
            dispatch(window, event);
          })) {
  // Some drivers show the DMA-BUF renderer's output blank, and without a DRM render node (a
  // virtual display, a machine without a GPU driver) it falls back only after a first frame of
  // a second or more, which left a shown window black. The variable must be set before the
  // first web process starts.
  if (render_mode != RenderMode::automatic || !drm_render_node_usable()) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  }
  keep_media_elements_off_the_sound_server();
  auto* web_context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  webkit_web_context_register_uri_scheme(web_context, "app", Impl::on_app_request, impl_.get(),
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context, "ipc", Impl::on_ipc_request, impl_.get(),
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
#ifdef VELMIRAN_TEST_HOOKS
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(Impl::on_automation_started),
                     impl_.get());
  }
#endif
  impl_->web_context = web_context;
}

WindowSet::~WindowSet() = default;

void WindowSet::create_windows() {
  const auto state_path = window_state_path(impl_->context);
  for (const auto& config : impl_->context.windows) {
    const Json runtime_config = {{"label", config.label},
                                 {"key", impl_->router.key()},
                                 {"ipc", "ipc://localhost/"},
                                 {"events", nullptr}};
    auto window = std::make_unique<GtkAppWindow>(impl_->dispatch, config, impl_->web_context,
                                                 runtime_script(runtime_config), impl_->render_mode,
                                                 impl_->automation && config.label == "main");
    window->set_state_path(state_path);
    impl_->windows.push_back(std::move(window));
  }
}

Window* WindowSet::find(std::string_view label) {
  for (auto& window : impl_->windows) {
    if (window->alive() && window->label() == label) return window.get();
  }
  return nullptr;
}

void WindowSet::deliver(std::string_view event, const std::string& payload_json,
                        const std::optional<std::string>& target) {
  for (auto& window : impl_->windows) {
    if (!target || window->label() == *target) window->evaluate(event, payload_json, target);
  }
}

std::vector<std::shared_ptr<Plugin>> WindowSet::plugins() {
  return {std::make_shared<plugins::TablePlugin>("window",
                                                 [this](App&) { return window_commands(*this); }),
          std::make_shared<plugins::TablePlugin>(
              "window-state", [this](App&) { return window_state_commands(*this); })};
}

// Keeps size, position, maximised and full-screen state of the windows on screen; the splash
// window is never saved, and a window not yet shown has no place worth keeping.
void WindowSet::save_window_state() {
  const auto path = window_state_path(impl_->context);
  auto all = read_window_states(path);
  for (auto& window : impl_->windows) {
    if (window->is_visible() && window->label() != "splashscreen") {
      all[window->label()] = window->saved_state();
    }
  }
  g_mkdir_with_parents(std::string(path.substr(0, path.rfind('/'))).c_str(), 0700);
  // A complete file or the previous one, never half of one.
  const auto text = all.dump(2);
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
    velmiran::log::error("shell::window_state",
                         std::string("enregistrement impossible : ") + error->message);
    g_error_free(error);
  }
}

}  // namespace shell

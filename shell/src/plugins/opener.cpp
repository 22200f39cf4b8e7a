/*
 * Opens URLs in desktop applications and shows files in the file manager, both through GLib. A URL
 * has to pass the scope before it reaches the default application or the one the page names.
 * Showing a file first asks the file manager over the session bus to select it, and falls back to
 * opening the folder that contains it.
 */
#include "shell/plugins/opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>

#include "plugins/command_table.hpp"
#include "shell/plugins/scope.hpp"

namespace shell {
namespace {

using plugins::Answer;
using plugins::Refusal;
using plugins::Runs;

struct OpenUrlArgs {
  std::string url;
  // When absent, the desktop's default application for the URL is used.
  std::optional<std::string> with;
};
struct RevealArgs {
  std::string path;
};

}  // namespace

template <>
struct Decoder<OpenUrlArgs> {
  static OpenUrlArgs decode(const Json& value) {
    const RecordReader record(value, "OpenUrlArgs");
    return {record.required<std::string>("url"), record.optional<std::string>("with")};
  }
};
template <>
struct Decoder<RevealArgs> {
  static RevealArgs decode(const Json& value) {
    return {RecordReader(value, "RevealArgs").required<std::string>("path")};
  }
};

namespace {

// Owns a GError; `message` is empty when there is none.
struct Error {
  // GLib functions take the address of this pointer and set it only when they fail.
  GError* error = nullptr;
  ~Error() {
    if (error) g_error_free(error);
  }
  std::string message() const { return error ? error->message : ""; }
};

template <class T>
using Owned = std::unique_ptr<T, decltype(&g_object_unref)>;

// `with` names an installed application by its desktop id ("firefox" or "firefox.desktop"), so
// the page picks among applications and never builds a command line.
Answer open_url(const UrlScope& scope, const OpenUrlArgs& args) {
  // Comes before the choice of application, so naming one does not bypass the scope.
  if (!scope.allows(args.url)) return Refusal{"url not allowed: " + args.url};
  Error error;
  if (!args.with) {
    if (!g_app_info_launch_default_for_uri(args.url.c_str(), nullptr, &error.error))
      return Refusal{"cannot open " + args.url + ": " + error.message()};
    return nullptr;
  }
  // Both "firefox" and "firefox.desktop" lead to the id "firefox.desktop".
  const auto id = args.with->ends_with(".desktop") ? *args.with : *args.with + ".desktop";
  Owned<GDesktopAppInfo> app(g_desktop_app_info_new(id.c_str()), &g_object_unref);
  if (!app) return Refusal{"application not found: " + *args.with};
  // A list of one element on the stack, with no neighbours and nothing to free. The cast is needed
  // because list data is a non-const pointer.
  GList uris{const_cast<char*>(args.url.c_str()), nullptr, nullptr};
  if (!g_app_info_launch_uris(G_APP_INFO(app.get()), &uris, nullptr, &error.error))
    return Refusal{"cannot open " + args.url + ": " + error.message()};
  return nullptr;
}

// Asks the file manager to show and select the item, through the FileManager1 interface that
// file managers implement on the session bus.
bool show_in_file_manager(const std::string& uri) {
  Error error;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error),
                             &g_object_unref);
  // Without a session bus the caller falls back to opening the folder.
  if (!bus) return false;
  // The "^as" format reads strings up to a null pointer, so the array must end with one.
  const gchar* uris[] = {uri.c_str(), nullptr};
  // Waits at most 5000 ms for the reply. The call takes over the floating variant with the
  // arguments, while the reply has to be released here.
  GVariant* result = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error.error);
  if (!result) return false;
  g_variant_unref(result);
  return true;
}

Answer reveal_item_in_dir(const RevealArgs& args) {
  const std::filesystem::path path(args.path);
  std::error_code missing;
  // A relative path is refused, as its meaning would depend on the program's working directory.
  // The overload with an error code reports a failed lookup as "does not exist" instead of
  // throwing.
  if (!path.is_absolute() || !std::filesystem::exists(path, missing))
    return Refusal{"path does not exist: " + args.path};
  Error error;
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                                &g_free);
  if (uri && show_in_file_manager(uri.get())) return nullptr;
  // For "/tmp/a.txt" this opens "/tmp", without selecting the file.
  std::unique_ptr<gchar, decltype(&g_free)> folder(
      g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr), &g_free);
  if (!folder || !g_app_info_launch_default_for_uri(folder.get(), nullptr, &error.error))
    return Refusal{"cannot show " + args.path + ": " + error.message()};
  return nullptr;
}

}  // namespace

std::shared_ptr<Plugin> make_opener_plugin(std::optional<Json> scope) {
  return std::make_shared<plugins::TablePlugin>("opener", [scope = std::move(scope)](App& app) {
    // Shared and const, so calls on several threads can read it without a lock.
    auto urls = std::make_shared<const UrlScope>(
        UrlScope::from_json(scope ? *scope : plugins::capability_scope(app, "opener")));
    // Launching waits on the session bus and on process start-up: off the main thread.
    return std::vector<plugins::Command>{
        plugins::command(
            "open_url", Runs::main_thread_then_pool,
            [urls](const OpenUrlArgs& args) { return open_url(*urls, args); },
            plugins::record_args<OpenUrlArgs>()),
        plugins::command("reveal_item_in_dir", Runs::main_thread_then_pool, reveal_item_in_dir,
                         plugins::record_args<RevealArgs>()),
    };
  });
}

}  // namespace shell

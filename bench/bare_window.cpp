// A bare WebKitGTK window serving the embedded user interface, with nothing else of the studio:
// it opens "/splashscreen" and prints "first invoke" when the page makes its first command call.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "pages.hpp"
#include "shell/assets.hpp"

namespace {

// The body is copied into the GBytes, so the string may be destroyed on return although WebKit
// reads the stream later.
void answer(WebKitURISchemeRequest* request, const std::string& mime, std::string body) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own references by now; these calls release the ones created above, which
  // would otherwise leak on each request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app(WebKitURISchemeRequest* request, gpointer) {
  const auto& assets = shell::embedded_ui();
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  const auto* file = assets.find(path);
  // A path with no asset of its own gets the index page, so a route that exists only inside the
  // page still loads.
  if (!file) file = assets.find("/index.html");
  answer(request, std::string(file->mime), *assets.read(*file));
}

void on_ipc(WebKitURISchemeRequest*, gpointer) {
  std::puts("first invoke");
  // _Exit flushes no stdio buffers, so without this the line would be lost whenever stdout is a
  // pipe or a file.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", on_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc"}) {
    // Both schemes count as secure, like https, and accept cross-origin requests, because a page
    // on app: calling ipc: crosses origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  auto* manager = webkit_user_content_manager_new();
  const auto runtime = shell::runtime_script({{"label", "splashscreen"},
                                              {"key", "bench"},
                                              {"ipc", "ipc://localhost/"},
                                              {"events", nullptr}});
  // Injected at document start, so the runtime is in place before the page's own scripts run, and
  // in the top frame only.
  auto* script =
      webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 360);
  // Both properties can be set only at construction, hence g_object_new; without this context the
  // view would not know the two schemes.
  auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/splashscreen");
  gtk_main();
}

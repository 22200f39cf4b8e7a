/*
 * Turns GTK's drag signals on a widget into enter, over, drop and leave events for files brought
 * from other programs. GTK hands the files over only on request: the first motion asks, on_data
 * receives them and emits the enter event, and later motions emit the over event. A drop asks once
 * more, and that answer emits the drop event and finishes the drag. The four handlers share one
 * FileDrop, which belongs to the view.
 */
#include "file_drop.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shell {
namespace {

constexpr std::string_view enter_event = "velmiran://drag-enter";
constexpr std::string_view over_event = "velmiran://drag-over";
constexpr std::string_view drop_event = "velmiran://drag-drop";
constexpr std::string_view leave_event = "velmiran://drag-leave";

// One drag of files over the view: its paths once the source gave them.
struct FileDrop {
  DropEvent emit;
  bool asked = false;
  bool known = false;
  // Tells on_data that its data answers a drop and not the first motion.
  bool dropping = false;
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;

  Json payload() const { return {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}; }
  // Resets all but the callback, which is moved through the fresh value and back.
  void forget() { *this = FileDrop{std::move(emit)}; }
};

GdkAtom uri_list() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// A drag from another program that offers files; a drag started by the page has its source
// widget here.
bool brings_files(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
  }
  return false;
}

std::vector<std::string> local_paths(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    // A URI that names no local file gives null and is left out, so the list can end up empty.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  if (!brings_files(context)) return FALSE;
  auto& drop = *static_cast<FileDrop*>(data);
  drop.x = x;
  drop.y = y;
  if (!drop.asked) {
    drop.asked = true;
    gtk_drag_get_data(view, context, uri_list(), time);
  } else if (drop.known) {
    drop.emit(over_event, drop.payload());
  }
  // Returning TRUE obliges the handler to set a status, and GTK expects it for each motion.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  if (!brings_files(context)) return;
  // Keeps the handlers after this one from taking data that was asked for here.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  auto& drop = *static_cast<FileDrop*>(data);
  drop.paths = local_paths(selection);
  drop.known = true;
  drop.x = x;
  drop.y = y;
  if (!drop.dropping) {
    drop.emit(enter_event, drop.payload());
    return;
  }
  drop.emit(drop_event, drop.payload());
  // The drop succeeds only if a path came out of it; FALSE tells the source not to delete its
  // files, as fits a copy.
  gtk_drag_finish(context, !drop.paths.empty(), FALSE, time);
  drop.forget();
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  if (!brings_files(context)) return FALSE;
  auto& drop = *static_cast<FileDrop*>(data);
  drop.dropping = true;
  drop.x = x;
  drop.y = y;
  gtk_drag_get_data(view, context, uri_list(), time);
  return TRUE;
}

// GTK also leaves just before a drop: what is dropped is asked for again then.
void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  if (!brings_files(context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  auto& drop = *static_cast<FileDrop*>(data);
  drop.emit(leave_event, nullptr);
  // At the leave that precedes a drop `dropping` is still false, so the state starts anew and
  // on_drop asks again.
  if (!drop.dropping) drop.forget();
}

}  // namespace

void watch_file_drops(GtkWidget* view, DropEvent emit) {
  auto* drop = new FileDrop{std::move(emit)};
  // The view owns the state and deletes it through this callback; the handlers below borrow the
  // pointer.
  g_object_set_data_full(
      G_OBJECT(view), "velmiran-file-drop", drop,
      +[](gpointer data) { delete static_cast<FileDrop*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drop);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drop);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drop);
}

}  // namespace shell

#include "tooltips.hpp"

namespace shell {
namespace {

// WebKit turns "has-tooltip" on while the element under the pointer has a tooltip and off once
// it has none; the hold lasts from a press over such an element until it goes off.
constexpr const char* held_key = "velmiran-tooltip-held";

gboolean on_press(GtkWidget* view, GdkEvent*, gpointer) {
  if (gtk_widget_get_has_tooltip(view)) g_object_set_data(G_OBJECT(view), held_key, view);
  return FALSE;
}

void on_has_tooltip(GObject* view, GParamSpec*, gpointer) {
  if (!gtk_widget_get_has_tooltip(GTK_WIDGET(view))) g_object_set_data(view, held_key, nullptr);
}

// Runs before WebKit's own answer, which it stops while held.
gboolean on_query(GtkWidget* view, gint, gint, gboolean keyboard, GtkTooltip*, gpointer) {
  if (keyboard || !g_object_get_data(G_OBJECT(view), held_key)) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void quiet_tooltips_after_press(GtkWidget* web_view) {
  g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(web_view, "notify::has-tooltip", G_CALLBACK(on_has_tooltip), nullptr);
  g_signal_connect(web_view, "query-tooltip", G_CALLBACK(on_query), nullptr);
}

}  // namespace shell

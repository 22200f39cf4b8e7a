#pragma once

#include <gtk/gtk.h>

namespace shell {

// A tooltip does not come back over what a click opened: once the pointer presses an element
// that has one, the web view shows no tooltip until the pointer has left every element with one.
void quiet_tooltips_after_press(GtkWidget* web_view);

}  // namespace shell

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "shell/json.hpp"

namespace shell {

// Files dragged onto `view` from outside the program (a file manager) reach its page as the
// events "velmiran://drag-enter", "velmiran://drag-over" and "velmiran://drag-drop", each with
// the files' `paths` and the pointer's `position`, and "velmiran://drag-leave"; drags that start
// in the page itself stay the web view's own.
using DropEvent = std::function<void(std::string_view event, const Json& payload)>;
void watch_file_drops(GtkWidget* view, DropEvent emit);

}  // namespace shell

/*
 * Queues work for GLib's default main context and tells whether the calling thread owns that
 * context.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

#include <memory>

namespace shell {

using Task = std::function<void()>;

void post_main(Task task) {
  // The task's ownership passes to GLib; the last callback frees it once the source is removed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Task>(std::move(task)).release(),
      [](gpointer data) { std::unique_ptr<Task>{static_cast<Task*>(data)}; });
}

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

}  // namespace shell

/*
 * Opens the sound settings by trying known programs in turn, and answers dictation requests with
 * an error text.
 */
#include "app/voice_input.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <string>

namespace velmiran {

Result<Nothing> open_microphone_settings() {
  // Each row is a program, its one argument or null, and an end marker; the rows are in order of
  // preference.
  static constexpr std::array<std::array<const char*, 3>, 4> candidates = {{
      {"gnome-control-center", "sound", nullptr},
      {"pavucontrol", "--tab=4", nullptr},
      {"systemsettings", "kcm_pulseaudio", nullptr},
      {"xfce4-pulseaudio-plugin", nullptr, nullptr},
  }};
  for (const auto& candidate : candidates) {
    std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path(candidate[0]),
                                                      &g_free);
    if (!program) continue;
    // `g_spawn_async` takes non-const strings but does not change them, hence the cast. A null
    // argument ends the list early, as for the last candidate.
    std::array<gchar*, 3> argv = {program.get(), const_cast<gchar*>(candidate[1]), nullptr};
    GError* error = nullptr;
    // With no G_SPAWN_DO_NOT_REAP_CHILD here, GLib reaps the child itself.
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
      return Nothing{};
    }
    std::string message = error->message;
    g_error_free(error);
    return "Impossible d'ouvrir les réglages du son : " + message;
  }
  return "Aucun réglage du son n'est installé sur ce système.";
}

Result<Nothing> start_system_dictation(shell::App&) {
  return "La dictée du système n'est pas disponible sur Linux.";
}

}  // namespace velmiran

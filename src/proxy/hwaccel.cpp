/*
 * Writes one informational log line and returns; the app argument is not used.
 */
#include "proxy/hwaccel.hpp"

#include "log_file.hpp"

namespace velmiran {

void hwaccel_detect_thread(shell::App&) {
  log::info("velmiran::proxy::hwaccel",
            "[hwaccel] détection des encodeurs matériels pas encore disponible dans cette version");
}

}  // namespace velmiran

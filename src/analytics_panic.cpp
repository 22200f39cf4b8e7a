/*
 * Writes one informational log line when called and uses neither of its arguments.
 */
#include "analytics_panic.hpp"

#include "log_file.hpp"

namespace velmiran {

void install_panic_hook(const std::filesystem::path&, bool) {
  log::info("velmiran::analytics_panic",
            "[panic] rapports de plantage pas encore disponibles dans cette version");
}

}  // namespace velmiran

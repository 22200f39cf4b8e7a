#include "separation/local/purge.hpp"

#include "log/file.hpp"

namespace velmiran {

void purge_local_separation(shell::App&) {
  log::info("velmiran::local_separation",
            "[local-sep] séparation locale pas encore disponible dans cette version");
}

}  // namespace velmiran

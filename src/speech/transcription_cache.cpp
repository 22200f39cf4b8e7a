#include "speech/transcription_cache.hpp"

#include "log/file.hpp"

namespace velmiran {

void transcription_cache_startup_sweep(shell::App& app) {
  app.runtime().spawn([] {
    log::info("velmiran::transcription",
              "[transcription] cache des transcriptions pas encore disponible dans cette version");
  });
}

}  // namespace velmiran

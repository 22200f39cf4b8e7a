/*
 * Gathers a command's working data; the emitter captures the app by reference, so a Context must
 * not outlive it.
 */
#include "separation/local/context.hpp"

#include "platform/download_origin.hpp"
#include "separation/local/purge.hpp"

namespace velmiran::local_sep {

Context local_sep_context(shell::App& app) {
  await_purge();
  return {app.paths().data, download_origin(),
          [&app](std::string_view event, const shell::Json& payload) { app.emit(event, payload); },
          download_limits()};
}

}  // namespace velmiran::local_sep

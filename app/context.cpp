/*
 * Hands out two constant texts as non-owning views, copying no characters.
 */
#include "shell/context.hpp"

namespace shell {

// Namespace-scope constants default to internal linkage, so the definition needs `extern` too.
extern const std::string_view context_json_source;
extern const std::string_view capability_json_source;

std::string_view embedded_context_json() {
  return context_json_source;
}
std::string_view embedded_capability_json() {
  return capability_json_source;
}

}  // namespace shell

#include "speech/grammar_server.hpp"

#include <utility>

namespace velmiran {

bool GrammarServer::put(GrammarChild child) {
  std::lock_guard lock(server_mutex_);
  if (server_) return false;
  server_ = child;
  return true;
}

std::optional<GrammarChild> GrammarServer::take() {
  std::lock_guard lock(server_mutex_);
  return std::exchange(server_, std::nullopt);
}

bool GrammarServer::running() const {
  std::lock_guard lock(server_mutex_);
  return server_.has_value();
}

}  // namespace velmiran

#include "proxy/cache.hpp"

#include "log_file.hpp"

namespace velmiran {

std::shared_ptr<ProxyCache> proxy_cache_load(const std::filesystem::path& root) {
  log::info("velmiran::proxy",
            "[proxy] index du cache des proxys pas encore disponible dans cette version");
  return std::make_shared<ProxyCache>(root);
}

Result<std::size_t> sweep_orphans(ProxyCache&) {
  return std::size_t{0};
}

}  // namespace velmiran

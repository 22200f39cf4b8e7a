#pragma once

#include <filesystem>
#include <memory>

#include "commands/result.hpp"
#include "proxy/states.hpp"

namespace velmiran {

// The proxy cache of `root` ("proxy" in the app cache folder) with its index. Never fails.
std::shared_ptr<ProxyCache> proxy_cache_load(const std::filesystem::path& root);

// Removes the folders of jobs that never finished; answers how many were removed.
Result<std::size_t> sweep_orphans(ProxyCache& cache);

}  // namespace velmiran

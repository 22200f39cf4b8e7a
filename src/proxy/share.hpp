#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "proxy/jobs.hpp"
#include "proxy/records.hpp"
#include "shell/json.hpp"

// Share proxies: the H.264 HLS presentation of a project's video (its own stream copied, or a
// transcode to 720 lines) with its audio tracks and stems, in "share-<key>" under the proxy root,
// for the cloud upload. Outside the cache index; no command cancels them.
namespace velmiran {

// {"shareMediaKey", "masterPath", "wasCached"}.
struct ShareProxyResult {
  std::string share_media_key;
  std::string master_path;
  bool was_cached;
};
shell::Json encode(const ShareProxyResult& result);

// False (a remux) exactly for H.264 (any ASCII case) of at most 524,288,000 bytes.
bool share_needs_transcode(std::string_view video_codec, std::uint64_t size);

// A share folder whose master names a variant and whose every media playlist is closed.
bool share_proxy_complete(const std::filesystem::path& folder);

// The command `proxy_start_share_generation`. A finished share proxy answers "wasCached"; one
// still being written answers its running job, which goes on.
Result<ShareProxyResult> proxy_start_share_generation(const ProxyContext& context,
                                                      const StartShareProxyArgs& args);

}  // namespace velmiran

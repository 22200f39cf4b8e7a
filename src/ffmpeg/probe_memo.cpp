#include "ffmpeg/probe_memo.hpp"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "ffmpeg/media_input.hpp"
#include "ffmpeg/probe.hpp"

namespace velmiran {
namespace {

// What tells this version of the file from any other; nothing when it cannot be read.
std::optional<std::string> file_stamp(const std::filesystem::path& source,
                                      const std::filesystem::path& ffprobe) {
  std::error_code failure;
  const auto canonical = std::filesystem::canonical(source, failure);
  struct stat info {};
  if (failure || ::stat(canonical.c_str(), &info) != 0) return std::nullopt;
  std::string stamp;
  for (const auto number :
       {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
        static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
        static_cast<long long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_ctim.tv_sec),
        static_cast<long long>(info.st_ctim.tv_nsec)}) {
    stamp += std::to_string(number) + ':';
  }
  return stamp + canonical.native() + '\n' + ffprobe.native();
}

}  // namespace

Result<VideoProbe> remembered_probe(ProbeMemo& memo, const std::filesystem::path& source,
                                    const std::filesystem::path& ffprobe) {
  // A path the probe refuses is refused before the memory, which keys files by their
  // canonical path: the same file by an accepted path must not let it through.
  if (auto local = check_local_media(source); !local.ok()) return local.error();
  const auto key = file_stamp(source, ffprobe);
  if (key) {
    std::lock_guard lock(memo.lock);
    if (const auto found = memo.probes.find(*key); found != memo.probes.end()) {
      return found->second;
    }
  }
  auto probe = probe_video(source, ffprobe);
  if (!key || !probe.ok()) return probe;
  std::lock_guard lock(memo.lock);
  if (memo.probes.emplace(*key, probe.value()).second) {
    memo.order.push_back(*key);
    if (memo.order.size() > ProbeMemo::capacity) {
      memo.probes.erase(memo.order.front());
      memo.order.pop_front();
    }
  }
  return probe;
}

}  // namespace velmiran

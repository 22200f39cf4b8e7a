#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "commands/payloads.hpp"
#include "commands/result.hpp"

namespace velmiran {

// The probes of the files probed in this session, kept while a file is unchanged: the intake's
// probe serves a project's first opening and each reopening runs no ffprobe. A file counts as
// unchanged while its device, inode, size and modification and change times (nanoseconds) are.
// Failures are not kept. Any thread; the lock is never held while ffprobe runs.
struct ProbeMemo {
  static constexpr std::size_t capacity = 64;
  std::mutex lock;
  std::map<std::string, VideoProbe> probes;  // by file stamp and ffprobe; guarded by `lock`
  std::deque<std::string> order;             // the keys of `probes`, oldest first
};

// The probe of `source` with `ffprobe`: the one kept for the file as it is now, else a new run
// of `probe_video`, kept when it succeeds.
Result<VideoProbe> remembered_probe(ProbeMemo& memo, const std::filesystem::path& source,
                                    const std::filesystem::path& ffprobe);

}  // namespace velmiran

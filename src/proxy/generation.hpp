#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "proxy/jobs.hpp"
#include "proxy/records.hpp"

// Transcoded proxies: the command that starts or queues a transcode, the queue behind running
// jobs, cancelling, the job's waiter and the fast-start MP4 copy made at its end.
namespace velmiran {

// The command `proxy_start_generation`: answers the job id ("<key>-<projectId>") whether the
// transcode starts now or waits in the queue ("proxy:queued") behind running jobs.
Result<std::string> proxy_start_generation(const ProxyContext& context, const StartProxyArgs& args);

// Probes the source, empties its job folder (stopping any job writing there), checks the free
// space and starts FFmpeg with its watcher and waiter.
Result<Nothing> start_transcode_job(const ProxyContext& context, const std::string& job_id,
                                    const StartProxyArgs& args);

// Starts the oldest waiting transcode; one that fails to start is reported ("proxy:error") and
// the next one is tried.
void start_next_queued_job(const ProxyContext& context);

// The same once no transcode or remux job runs any more: the end of a remux that a transcode
// was queued behind.
void start_next_queued_job_when_idle(const ProxyContext& context);

// The command `proxy_cancel_generation`: stops a running transcode or remux (keeping its
// segments playable when some exist) or drops a waiting transcode.
Result<Nothing> proxy_cancel_generation(const ProxyContext& context, const std::string& job_id);

// Free bytes of the volume holding `path`; nothing when unknown.
std::optional<std::uint64_t> available_disk_space(const std::filesystem::path& path);

// The free space a transcode of a source of `source_size` bytes needs: 1.5 times the larger of
// half the source and 100 MiB.
std::uint64_t needed_disk_space(std::uint64_t source_size);

// "Espace disque insuffisant …" with both figures in whole GiB, rounded down.
std::string low_disk_space_text(std::uint64_t available, std::uint64_t needed);

// Copies the HLS proxy into a fast-start MP4; false (after a log line) when FFmpeg fails.
bool remux_hls_to_mp4(const std::filesystem::path& ffmpeg, const std::filesystem::path& master,
                      const std::filesystem::path& mp4);

}  // namespace velmiran

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "platform/transfer_limits.hpp"

// The download path of the FFmpeg resolution: the pinned archive fetched into
// "runtime/bin/ffmpeg-download.tmp.zip", checked, unpacked into the install folder and
// validated. Blocking; run on a thread where that is allowed.
namespace velmiran {

// Past 30 s without a connection the download fails; so it does when fewer than 1 KiB arrive
// per second for 30 s.
inline constexpr platform::TransferLimits download_limits{
    .connect = std::chrono::seconds(30), .stall = std::chrono::seconds(30), .stall_bytes = 1024};

// (bytes written so far, Content-Length or 0): once when the response is accepted (0 bytes),
// then at most every 100 ms after a written chunk, and once at the end of the body.
using DownloadProgress = std::function<void(std::uint64_t bytes, std::uint64_t total)>;

// A plain GET of `url` (redirects followed) streamed into `file`, which is created or
// truncated once a 2xx response has arrived. Errors, in the user's words: "Téléchargement de
// FFmpeg impossible : {}" (no response), "Téléchargement de FFmpeg refusé par le serveur ({code}
// {reason}) : {url}", "Création du fichier téléchargé impossible : {}", "Téléchargement de
// FFmpeg interrompu : {}" (the body broke off), "Écriture du téléchargement de FFmpeg impossible
// : {}". On a failure after its creation the file stays.
Result<Nothing> download_to_file(const std::string& url, const std::filesystem::path& file,
                                 const DownloadProgress& progress);

// Downloads, verifies (the temporary archive is deleted when its digest is wrong), unpacks
// and validates the pinned build into `plan.install_dir`, then writes its ".version". Emits
// "downloading", "verifying" and "extracting" through `progress`.
Result<FfmpegInstall> download_pinned_ffmpeg(const FfmpegSetupPlan& plan,
                                             const FfmpegProgressSink& progress);

}  // namespace velmiran

/*
 * Fetches the pinned FFmpeg archive, checks it and turns it into a usable install. The order of
 * the steps carries the guarantees: the digest is compared before anything is unpacked or run, and
 * the old install is removed only after that comparison. During the transfer curl's callbacks
 * share one state object: the end of a successful response's headers opens the file, and the body
 * is then appended to it. A failure noted there takes precedence over curl's own error, and the
 * first failing step ends the whole setup.
 */
#include "ffmpeg/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "log/file.hpp"
#include "platform/digest_check.hpp"
#include "platform/french_system_error.hpp"
#include "platform/http_request.hpp"
#include "platform/unique_fd.hpp"
#include "platform/zip_extract.hpp"

namespace velmiran {
namespace {

using Clock = std::chrono::steady_clock;
using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Limits progress events to about ten a second, however small the chunks curl delivers.
constexpr auto download_event_interval = std::chrono::milliseconds(100);
// Kept beside the install folder, not in it, because that folder is emptied before the archive is
// unpacked.
constexpr std::string_view temporary_archive_name = "ffmpeg-download.tmp.zip";

std::string write_failure(int error) {
  return "Écriture du téléchargement de FFmpeg impossible : " +
         platform::french_system_error(error);
}

std::string folder_failure(std::error_code error) {
  return "Création du dossier de FFmpeg impossible : " + platform::french_system_error(error);
}

// One GET in progress. Its callbacks run on the thread of `curl_easy_perform`.
struct Transfer {
  // The references stay valid because the object lives only inside download_to_file, whose
  // arguments outlast it.
  const std::string& url;
  const std::filesystem::path& file;
  const DownloadProgress& progress;
  // Borrowed: the handle is freed by its owner in download_to_file.
  CURL* easy;
  platform::UniqueFd out;
  bool started = false;  // a 2xx response arrived and the file is open
  std::uint64_t written = 0;
  std::uint64_t total = 0;
  Clock::time_point last_event{};
  // A callback can only stop curl by returning a wrong count, which curl reports as a general
  // write error; the real reason is kept here.
  std::optional<std::string> failure;  // ours; curl's own error otherwise

  std::string status_error() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return "Téléchargement de FFmpeg refusé par le serveur (" +
           platform::status_with_reason(status) + ") : " + url;
  }

  // At the end of the headers of a 2xx response: note the length, report, create the file.
  bool start() {
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl gives -1 when the server announced no length; 0 then stands for an unknown total.
    total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    // Reported before the first byte, so a listener knows the total from the beginning.
    progress(0, total);
    last_event = Clock::now();
    // Truncation discards what an earlier attempt left, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    out.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) {
      failure =
          "Création du fichier téléchargé impossible : " + platform::french_system_error(errno);
      return false;
    }
    started = true;
    return true;
  }

  bool write_chunk(const char* data, std::size_t size) {
    // write() may take only part of the data or be interrupted by a signal, so it continues with
    // what is left until the chunk is stored.
    for (std::size_t left = size; left > 0;) {
      const ssize_t done = ::write(out.get(), data, left);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) {
        failure = write_failure(errno);
        return false;
      }
      data += done;
      left -= static_cast<std::size_t>(done);
    }
    written += size;
    // The last chunk may fall inside the interval and go unreported; download_to_file sends the
    // final count itself.
    if (Clock::now() - last_event >= download_event_interval) {
      progress(written, total);
      last_event = Clock::now();
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // curl passes one header line per call, without a terminating zero, so its length has to come
  // from the arguments.
  const std::string_view line(data, size * count);
  // Only the blank line that ends a header block matters, since the status and length are known by
  // then.
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return size * count;  // interim, redirect or refusal
  // Any count other than the one received makes curl abort the transfer.
  return transfer.start() ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Body data without an open file means the response was not a 2xx one. Returning 0 ends the
  // transfer, and the status becomes the error.
  if (!transfer.started) {
    transfer.failure = transfer.status_error();  // the body of a refusal is not read
    return 0;
  }
  return transfer.write_chunk(data, size * count) ? size * count : 0;
}

void configure(CURL* easy, const std::string& url, Transfer& transfer, char* error_buffer) {
  platform::aim_curl(easy, url, error_buffer);
  // A proxy answers CONNECT with a 200 and a blank line of its own; passed to on_header, these
  // would open the file before the real response.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  platform::limit_transfer(easy, download_limits);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

void emit_phase(const FfmpegProgressSink& progress, std::string_view phase) {
  progress({phase, std::nullopt, std::nullopt});
}

void remove_quietly(const std::filesystem::path& path) {
  // The error code makes a missing file, or one that cannot be removed, pass without an exception.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// ".version" holds exactly the version text; a failure is ignored (it is never read back).
void write_version_file(const std::filesystem::path& install_dir, const std::string& version) {
  const auto target = install_dir / ".version";
  // Written under another name and renamed within the same folder, so ".version" never shows a
  // half-written text.
  const auto temporary = install_dir / ".version.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << version;
    // Flushing brings out write errors such as a full disk before the rename; the incomplete file
    // is then dropped.
    if (!out.flush()) return remove_quietly(temporary);
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, target, ignored);
}

Result<Nothing> extract_ffmpeg_zip(const std::filesystem::path& archive,
                                   const std::filesystem::path& install_dir,
                                   const FfmpegProgressSink& progress) {
  emit_phase(progress, "extracting");
  std::error_code error;
  // The caller has just removed this folder. One that still exists is not an error.
  std::filesystem::create_directories(install_dir, error);
  if (error) return folder_failure(error);
  auto extracted = extract_zip(archive, install_dir, [](std::uint64_t, std::uint64_t) {});
  if (extracted.ok()) return extracted;
  // The technical cause goes to the log, while the returned text stays general.
  log::warn("velmiran::ffmpeg",
            "[ffmpeg] extraction : " + extracted.error().value.get<std::string>());
  return "Extraction de FFmpeg impossible : l'archive téléchargée est endommagée ou le disque "
         "est plein.";
}

// Steps after the unpacking: both executables there and accepted.
Result<FfmpegInstall> validate_install(const std::filesystem::path& install_dir,
                                       FfmpegVersion minimum) {
  // Checked separately so that an archive with another layout gets its own message instead of
  // being reported as a build that does not start.
  if (!has_ffmpeg_executables(install_dir)) {
    return "L'archive de FFmpeg ne contient pas ffmpeg et ffprobe (" + install_dir.string() + ")";
  }
  const auto ffmpeg = install_dir / "ffmpeg";
  const auto ffprobe = install_dir / "ffprobe";
  auto version = probe_ffmpeg_version(ffmpeg, minimum);
  if (!version) return "Le ffmpeg téléchargé ne démarre pas ou est trop ancien";
  if (!probe_ffmpeg_version(ffprobe, minimum)) {
    return "Le ffprobe téléchargé ne démarre pas ou est trop ancien";
  }
  // has_zscale is provisional here; download_pinned_ffmpeg sets it after validation.
  return FfmpegInstall{ffmpeg, ffprobe, std::move(*version), false, FfmpegSource::downloaded};
}

}  // namespace

Result<Nothing> download_to_file(const std::string& url, const std::filesystem::path& file,
                                 const DownloadProgress& progress) {
  // curl's global setup has to be done before the first handle is created.
  platform::init_curl_once();
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return "Téléchargement de FFmpeg impossible : client HTTP indisponible";
  // curl writes its error text here during the transfer, so the buffer must last until that text
  // has been read.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{url, file, progress, easy.get()};
  configure(easy.get(), url, transfer, error_buffer);

  const CURLcode result = curl_easy_perform(easy.get());
  // Looked at before curl's result, which would only say that a callback had stopped the transfer.
  if (transfer.failure) return *transfer.failure;
  if (result != CURLE_OK) {
    // An open file means data was on its way, hence "interrompu"; otherwise the download never
    // began.
    return (transfer.started ? "Téléchargement de FFmpeg interrompu : "
                             : "Téléchargement de FFmpeg impossible : ") +
           platform::transfer_failure_text(easy.get(), result, download_limits);
  }
  // Reached by a refusal with an empty body: curl counts it as a success, and on_body never ran to
  // note the status.
  if (!transfer.started) return transfer.status_error();
  progress(transfer.written, transfer.total);
  // Closed explicitly because close() can still report a delayed write error, which a destructor
  // could not pass on.
  if (transfer.out.close() != 0) return write_failure(errno);
  return Nothing{};
}

Result<FfmpegInstall> download_pinned_ffmpeg(const FfmpegSetupPlan& plan,
                                             const FfmpegProgressSink& progress) {
  // The parent holds both the temporary archive and the install folder. A bare name such as
  // "ffmpeg" has no parent and is refused.
  const auto bin_dir = plan.install_dir.parent_path();
  if (bin_dir.empty()) return "Dossier d'installation de FFmpeg invalide : " + bin_dir.string();
  std::error_code error;
  std::filesystem::create_directories(bin_dir, error);
  if (error) return folder_failure(error);
  const auto archive = bin_dir / temporary_archive_name;
  // Clears an archive left by an earlier run that ended during the download or the unpacking.
  remove_quietly(archive);

  auto downloaded = download_to_file(plan.pinned.url, archive,
                                     [&progress](std::uint64_t bytes, std::uint64_t total) {
                                       progress({"downloading", bytes, total});
                                     });
  if (!downloaded.ok()) return downloaded.error();

  emit_phase(progress, "verifying");
  // Done while the existing install is still in place, so a download with the wrong digest does
  // not cost the user a working one.
  auto verified = verify_sha256(archive, plan.pinned.sha256, [](std::uint64_t, std::uint64_t) {});
  if (!verified.ok()) {
    remove_quietly(archive);
    log::warn("velmiran::ffmpeg", "[ffmpeg] " + verified.error().value.get<std::string>());
    return "Le FFmpeg téléchargé n'est pas celui attendu (empreinte SHA-256 différente) : il a "
           "été supprimé.";
  }

  // Starting from an empty folder keeps files of the previous build from mixing with the new ones.
  std::filesystem::remove_all(plan.install_dir, error);
  auto extracted = extract_ffmpeg_zip(archive, plan.install_dir, progress);
  if (!extracted.ok()) return extracted.error();
  remove_quietly(archive);

  auto install = validate_install(plan.install_dir, plan.minimum);
  if (!install.ok()) return install;
  // Recorded only after both executables have run and been accepted.
  write_version_file(plan.install_dir, plan.pinned.version);
  install.value().has_zscale = probe_zscale_filter(install.value().ffmpeg);
  return install;
}

}  // namespace velmiran

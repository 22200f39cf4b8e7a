/*
 * Packs a project's share folder into a temporary tar and hands it to the cloud service in three
 * requests: a POST that asks for an upload address, a PUT of the tar to that address, and a POST
 * that finalizes. A deduplicated answer to the first request ends the work there, before a tar is
 * built. The packing code reports plain text errors, which transfer_archive wraps into the records
 * with a "kind" field that callers receive. Staged tars live in the "cloud-media" folder of the
 * cache directory; each upload removes its own whatever the outcome, and a separate sweep deletes
 * leftovers.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include "cloud/http_client.hpp"
#include "cloud/media.hpp"
#include "platform/join_text.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uuid_v7.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Given to each of the three requests on its own, so a whole upload may last longer than this.
constexpr auto media_request_timeout = 900s;
// Caps only what the log shows of an answer; the error returned to the caller carries the body
// uncut.
constexpr std::size_t body_preview_characters = 500;

void diagnostic(std::string_view text) {
  print_stdout_line(join_text("[cloud_media] ", text));
}

// archive_write_free also closes an archive that is still open, which may write to its descriptor,
// so the descriptor has to outlive the writer.
struct ArchiveWriteDelete {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct ArchiveReadDelete {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct EntryDelete {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive may have no message for a failure; the text of its errno then stands in, so callers
// get a string either way.
std::string archive_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : platform::system_error_text(archive_errno(handle));
}

// One member: its header from the file's own metadata (links not followed), then its bytes.
Result<Nothing> append_member(archive* writer, archive* disk, const fs::path& file,
                              const std::string& name) {
  std::unique_ptr<archive_entry, EntryDelete> entry{archive_entry_new()};
  // The source path tells the disk reader which file to examine, while the pathname is what the
  // tar stores.
  archive_entry_copy_sourcepath(entry.get(), file.c_str());
  archive_entry_copy_pathname(entry.get(), name.c_str());
  // With -1 and a null stat, libarchive examines the source path itself. Anything but ARCHIVE_OK
  // counts, so a mere warning stops the packing; the header check below is as strict, because
  // ARCHIVE_WARN is negative.
  if (archive_read_disk_entry_from_file(disk, entry.get(), -1, nullptr) != ARCHIVE_OK) {
    return archive_text(disk);
  }
  if (archive_write_header(writer, entry.get()) < ARCHIVE_OK) return archive_text(writer);
  // Directories, links and empty files are complete with their header and have no bytes to copy.
  if (archive_entry_filetype(entry.get()) != AE_IFREG || archive_entry_size(entry.get()) == 0) {
    return Nothing{};
  }
  // O_NOFOLLOW makes the open fail if the path has become a symbolic link since its header was
  // written, so a link's target is not packed under this name.
  platform::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return platform::system_error_text(errno);
  std::vector<char> buffer(256 * 1024);
  while (true) {
    const auto got = ::read(in.get(), buffer.data(), buffer.size());
    // A signal can interrupt a read before any byte arrives; that is no error, and the same read
    // is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return platform::system_error_text(errno);
    if (got == 0) return Nothing{};
    if (archive_write_data(writer, buffer.data(), static_cast<std::size_t>(got)) < 0) {
      return archive_text(writer);
    }
  }
}

// Writes the folder itself as "." and then everything below it with names relative to it: for the
// folder /x/share, the file /x/share/img/a.png becomes "./img/a.png". The first member that fails
// ends the walk.
Result<Nothing> append_tree(archive* writer, const fs::path& share_dir) {
  std::unique_ptr<archive, ArchiveReadDelete> disk{archive_read_disk_new()};
  // Links are stored as links. The directory iterator below does not enter linked directories by
  // default either, so the tar stays within the folder.
  archive_read_disk_set_symlink_physical(disk.get());
  archive_read_disk_set_standard_lookup(disk.get());
  std::error_code error;
  if (!fs::is_directory(share_dir, error)) {
    // A path that exists but is no directory leaves the error clear, hence the explicit ENOTDIR.
    return error ? error.message() : platform::system_error_text(ENOTDIR);
  }
  if (auto root = append_member(writer, disk.get(), share_dir, "."); !root.ok()) return root;
  fs::recursive_directory_iterator walk(share_dir, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const auto name = "./" + walk->path().lexically_relative(share_dir).generic_string();
    if (auto member = append_member(writer, disk.get(), walk->path(), name); !member.ok()) {
      return member;
    }
  }
  // A failed increment ends the loop just as the last entry does; without this check a partial
  // tree would pass as complete.
  if (error) return error.message();
  return Nothing{};
}

// Rounds down, so 999 of 1000 bytes gives 99 and 100 appears only once everything is sent. A total
// of zero gives 0 instead of dividing by it.
std::uint32_t percent_of(std::uint64_t sent, std::uint64_t total) {
  return total == 0 ? 0 : static_cast<std::uint32_t>(sent * 100 / total);
}

// The percentage is a parameter of its own because a deduplicated upload reports 0 of 0 bytes at
// 100, where percent_of would give 0.
void emit_progress(const EventSink& emit, std::uint64_t sent, std::uint64_t total,
                   std::uint32_t percent) {
  auto payload = shell::Json::object();
  payload["bytesSent"] = sent;
  payload["totalBytes"] = total;
  payload["percent"] = percent;
  emit(upload_progress_event, payload);
}

// The status mapping of the service's answers: success, 413 "TooLarge", else "Http".
Result<Nothing> media_upload_status(long status, std::string body) {
  if (is_success_status(status)) return Nothing{};
  if (status == 413) return media_too_large_error();
  return media_http_error(status, std::move(body));
}

// Both POSTs to the service carry the same key and bearer token; only their addresses differ.
CloudRequest service_post(const std::string& url, const ProjectMediaUpload& upload) {
  return {.method = "POST",
          .url = url,
          .bearer_token = upload.bearer_token,
          .headers = {"Content-Type: application/json"},
          .body = shell::Json{{"shareMediaKey", upload.share_media_key}}.dump(),
          .timeout = media_request_timeout,
          .status_over_body = true};
}

// The upload address the service hands out: nothing when deduplicated.
Result<std::optional<std::string>> parse_upload_url(const std::string& body) {
  std::string why;
  const auto answer = shell::parse_json(body, &why);
  if (answer.is_discarded()) return media_network_error("upload-url parse: " + why);
  if (!answer.is_object()) return media_network_error("upload-url parse: not an object");
  const auto deduped = answer.find("deduped");
  const auto url = answer.find("uploadUrl");
  // Null counts as absent for both members, while any other unexpected type is an error rather
  // than a silent default.
  if (deduped != answer.end() && !deduped->is_null() && !deduped->is_boolean()) {
    return media_network_error("upload-url parse: deduped is not a boolean");
  }
  if (url != answer.end() && !url->is_null() && !url->is_string()) {
    return media_network_error("upload-url parse: uploadUrl is not a string");
  }
  // Has to come before the check for a missing address: {"deduped": true} is a valid answer
  // without one, whereas {"deduped": false} alone is an error.
  if (deduped != answer.end() && *deduped == true) return std::optional<std::string>{};
  if (url == answer.end() || url->is_null()) {
    return media_network_error("upload-url response missing uploadUrl");
  }
  return std::optional<std::string>{url->get<std::string>()};
}

// Steps from the open archive to the finalize answer.
Result<Nothing> transfer_archive(const fs::path& archive, const std::string& upload_url,
                                 const std::string& media_url, const ProjectMediaUpload& upload,
                                 const EventSink& emit) {
  if (auto built = build_media_tar(archive, upload.share_dir); !built.ok()) {
    const auto text = built.error().value.get<std::string>();
    diagnostic("tar build FAILED | " + text);
    return media_network_error(text);
  }
  platform::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    const auto text = platform::system_error_text(errno);
    diagnostic("upload file open FAILED | " + text);
    return media_network_error(text);
  }
  // The size is read from the open descriptor, so it belongs to the very file that is sent.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return media_network_error(platform::system_error_text(errno));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  diagnostic(join_text("upload | tar size=", size, " bytes"));
  // An atomic can be neither copied nor moved, so the callback holds it through a shared pointer
  // and can itself be moved into the request.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The body borrows the descriptor and refers to `emit`, so it must not be used after this
  // function returns. fetch_add yields the old count, so the chunk is added again: 4096 sent plus
  // a chunk of 4096 reports 8192.
  FileBody body{file.get(), size, [&emit, sent, size](std::size_t chunk) {
                  const auto now = sent->fetch_add(chunk) + chunk;
                  emit_progress(emit, now, size, percent_of(now, size));
                }};
  // A presigned address carries its own permission: the PUT goes without the bearer token, and the
  // log line leaves the address out.
  diagnostic("upload | PUT presigned R2 url");
  const auto put = send_cloud_request({.method = "PUT",
                                       .url = upload_url,
                                       .file_body = std::move(body),
                                       .timeout = media_request_timeout,
                                       .status_over_body = true});
  if (const auto* failure = std::get_if<CloudFailure>(&put)) {
    diagnostic("r2 put FAILED | " + failure->text);
    return media_network_error(failure->text);
  }
  const auto& stored = std::get<CloudResponse>(put);
  // This answer comes from the storage and bypasses media_upload_status, so even a 413 is reported
  // here as "Http".
  if (!is_success_status(stored.status)) {
    diagnostic(join_text("r2 put response | status=", stored.status,
                         " body_preview=", first_characters(stored.body, body_preview_characters)));
    return media_http_error(stored.status, stored.body);
  }
  diagnostic("upload | POST " + media_url + " (finalize)");
  // Reached only after the storage has accepted the tar, since this request tells the service that
  // the media is there.
  const auto finalize = send_cloud_request(service_post(media_url, upload));
  if (const auto* failure = std::get_if<CloudFailure>(&finalize)) {
    diagnostic("finalize request FAILED | " + failure->text);
    return media_network_error(failure->text);
  }
  const auto& done = std::get<CloudResponse>(finalize);
  diagnostic(join_text("finalize response | status=", done.status,
                       " body_preview=", first_characters(done.body, body_preview_characters)));
  return media_upload_status(done.status, done.body);
}

}  // namespace

CommandError media_too_large_error() {
  return CommandError::record(shell::Json{{"kind", "TooLarge"}});
}

CommandError media_http_error(long status, std::string body) {
  return CommandError::record(
      shell::Json{{"kind", "Http"}, {"status", status}, {"body", std::move(body)}});
}

// Also wraps local failures, such as a tar that cannot be built or a cache folder that cannot be
// created.
CommandError media_network_error(std::string message) {
  return CommandError::record(shell::Json{{"kind", "Network"}, {"message", std::move(message)}});
}

// Errors are plain strings that name the failed step, and transfer_archive reads them as such. A
// failure may leave a partial file behind, which upload_project_media removes.
Result<Nothing> build_media_tar(const fs::path& archive, const fs::path& share_dir) {
  // Declared before the writer so that it is destroyed after it. Mode 0600 keeps a newly created
  // tar private to its owner.
  platform::UniqueFd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return "create tar: " + platform::system_error_text(errno);
  std::unique_ptr<::archive, ArchiveWriteDelete> writer{archive_write_new()};
  archive_write_set_format_gnutar(writer.get());
  // Large writes; the last block is not padded, so the archive's bytes do not change.
  archive_write_set_bytes_per_block(writer.get(), 1 << 20);
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open_fd(writer.get(), out.get()) != ARCHIVE_OK) {
    return "create tar: " + archive_text(writer.get());
  }
  if (auto tree = append_tree(writer.get(), share_dir); !tree.ok()) {
    return "append share folder: " + tree.error().value.get<std::string>();
  }
  // Closing writes the buffered data and the end of the archive, so it must succeed before the
  // descriptor is closed.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return "tar finish: " + archive_text(writer.get());
  }
  // libarchive leaves a descriptor it was given open. Releasing it prevents a second close, and
  // the result is checked because some write errors surface only here.
  if (::close(out.release()) != 0) return "tar finish: " + platform::system_error_text(errno);
  return Nothing{};
}

Result<fs::path> cloud_media_temp_dir(const fs::path& cache_dir) {
  const auto folder = cache_dir / "cloud-media";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return media_network_error("mkdir cache failed: " + error.message());
  return folder;
}

// Picks files by extension and type alone, so run it only while no upload is under way. A missing
// folder sets the error and the loop does not start.
void sweep_cloud_media_staging(const fs::path& cache_dir) {
  std::error_code error;
  for (fs::directory_iterator entry(cache_dir / "cloud-media", error), end; !error && entry != end;
       entry.increment(error)) {
    // Kept apart from the walk's error, so one file that cannot be removed does not end the sweep.
    std::error_code ignored;
    if (entry->path().extension() == ".tar" && entry->is_regular_file(ignored)) {
      fs::remove(entry->path(), ignored);
    }
  }
}

Result<Nothing> upload_project_media(const fs::path& cache_dir, const EventSink& emit,
                                     const ProjectMediaUpload& upload) {
  diagnostic(join_text("upload_project_media | base_url=", upload.base_url,
                       " project_id=", upload.project_id, " share_dir=", upload.share_dir));
  const auto media_url = join_text(trim_trailing_slashes(upload.base_url), "/api/v1/projects/",
                                   percent_encode(upload.project_id), "/media");
  diagnostic("upload | POST " + media_url + "/upload-url");
  const auto asked = send_cloud_request(service_post(media_url + "/upload-url", upload));
  if (const auto* failure = std::get_if<CloudFailure>(&asked)) {
    diagnostic("upload-url request FAILED | " + failure->text);
    return media_network_error(failure->text);
  }
  const auto& answer = std::get<CloudResponse>(asked);
  diagnostic(join_text("upload-url response | status=", answer.status));
  // Judged before parsing, so a refusal is reported by its status and not as an unreadable answer.
  if (auto status = media_upload_status(answer.status, answer.body); !status.ok()) return status;
  auto upload_url = parse_upload_url(answer.body);
  if (!upload_url.ok()) return upload_url.error();
  if (!upload_url.value()) {
    diagnostic("upload | deduped, nothing to transfer");
    // Nothing is sent, yet listeners still get a final event at 100 percent.
    emit_progress(emit, 0, 0, 100);
    return Nothing{};
  }
  auto folder = cloud_media_temp_dir(cache_dir);
  if (!folder.ok()) return folder.error();
  // A fresh name for each upload keeps two of them from writing to the same tar.
  const auto archive = folder.value() / (new_uuid_v7() + ".tar");
  auto outcome = transfer_archive(archive, *upload_url.value(), media_url, upload, emit);
  std::error_code ignored;
  // Runs after success and failure alike; a failed removal does not change the outcome.
  fs::remove(archive, ignored);
  return outcome;
}

}  // namespace velmiran

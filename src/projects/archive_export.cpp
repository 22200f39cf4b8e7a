/*
 * Builds a project archive: a zip with a manifest, the project file, an optional video and the
 * files of two media folders. The command resolves the folders into a request; the sources are
 * then listed and measured, the manifest is made from what was found, and the entries are copied
 * one after another into a file that takes the archive's name at the final commit. Sizes taken
 * while listing feed the progress figures, while copying goes by the size seen when a source is
 * opened. The first failure ends the export before that commit.
 */
#include "projects/archive_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/app_paths.hpp"
#include "projects/zip_writer.hpp"
#include "shell/files.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// `size` is measured while the sources are listed and serves progress alone; the copy opens the
// file anew and goes by its size at that moment.
struct SourceFile {
  fs::path path;
  std::string name;
  std::uint64_t size;
};

struct Sources {
  std::string project_name;
  std::uint64_t project_size = 0;
  std::optional<SourceFile> video;
  std::vector<SourceFile> stems;
  std::vector<SourceFile> recordings;
  // The end value of the progress figures. A project of 10 bytes, a video of 500 and stems of 20
  // and 30 give 560; the manifest is not counted.
  std::uint64_t total() const {
    std::uint64_t sum = project_size + (video ? video->size : 0);
    for (const auto& list : {&stems, &recordings}) {
      for (const auto& file : *list) sum += file.size;
    }
    return sum;
  }
};

std::string path_text(const fs::path& path) {
  return path.string();
}

bool is_special(std::error_code error) {
  return error == shell::not_regular_file_error() || error == std::errc::is_a_directory;
}

// A FIFO or a device would hold the export or feed it without end.
Result<Nothing> check_source(const fs::path& path, const std::string& refusal) {
  if (is_special(shell::check_regular_file(path))) return refusal + path_text(path);
  return Nothing{};
}

std::string open_error_text(const fs::path& path, std::error_code error) {
  if (is_special(error)) return "Ce n'est pas un fichier ordinaire : " + path_text(path);
  return io_error_to_string(error.value());
}

// The regular files directly inside `folder`; none when the folder is missing.
Result<std::vector<SourceFile>> list_regular_files(const fs::path& folder,
                                                   const std::string& what) {
  std::vector<SourceFile> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  fs::directory_iterator it(folder, error);
  if (error) return "readdir " + what + ": " + io_error_to_string(error.value());
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return "readdir entry: " + io_error_to_string(error.value());
    // The entry's own status, links not followed: a link to a regular file counts as a link and is
    // left out.
    const auto status = it->symlink_status(error);
    if (error) return "readdir entry: " + io_error_to_string(error.value());
    if (!fs::is_regular_file(status)) continue;
    const auto size = it->file_size(error);
    if (error) return "readdir entry: " + io_error_to_string(error.value());
    files.push_back({it->path(), it->path().filename().string(), size});
  }
  // A failed increment turns the iterator into the end one, so the loop stops as if the folder
  // were finished; this test tells the two apart.
  if (error) return "readdir entry: " + io_error_to_string(error.value());
  return files;
}

Result<Sources> gather_sources(const ArchiveExportRequest& request) {
  Sources sources;
  std::error_code error;
  if (!fs::exists(request.project_path, error)) {
    return "Fichier de projet introuvable : " + path_text(request.project_path);
  }
  if (auto regular = check_source(request.project_path,
                                  "Le fichier de projet n'est pas un fichier ordinaire : ");
      !regular.ok()) {
    return regular.error();
  }
  sources.project_name = request.project_path.filename().string();
  if (sources.project_name.empty()) return "Nom de fichier projet invalide";
  if (request.video_path && !request.video_path->empty()) {
    const auto& video = *request.video_path;
    if (!fs::exists(video, error)) return "Fichier vidéo introuvable : " + path_text(video);
    if (auto regular = check_source(video, "La vidéo n'est pas un fichier ordinaire : ");
        !regular.ok()) {
      return regular.error();
    }
    auto name = video.filename().string();
    if (name.empty()) return "Nom de fichier vidéo invalide";
    const auto size = fs::file_size(video, error);
    if (error) return io_error_to_string(error.value());
    sources.video = SourceFile{video, std::move(name), size};
  }
  if (fs::is_regular_file(request.project_path, error)) {
    sources.project_size = fs::file_size(request.project_path, error);
    if (error) return io_error_to_string(error.value());
  }
  auto stems = list_regular_files(request.stems_dir, "stems");
  if (!stems.ok()) return stems.error();
  sources.stems = std::move(stems.value());
  auto recordings = list_regular_files(request.recordings_dir, "recordings");
  if (!recordings.ok()) return recordings.error();
  sources.recordings = std::move(recordings.value());
  return sources;
}

// A source opened as a user's regular file, read up to the size it had when opened: a file that
// grows while it is archived is refused, never copied without end.
class ReadFile {
 public:
  explicit ReadFile(const fs::path& path)
      : file_(shell::open_regular_file(path, shell::any_size, error_)) {}
  std::error_code error() const { return error_; }
  // Answers like read(2): bytes read, 0 at the end, -1 with errno set. For a size of 100 with 96
  // done, 4 are left and 5 are asked for: 4 come, then the next call asks for 1 and gets 0 at the
  // end, or 1 if the file grew, which is refused. A file that shrank simply ends sooner.
  long read(char* buffer, std::size_t size) {
    // One byte past the size tells a grown file from one that ended.
    const auto left = file_.size - done_;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, left + 1));
    while (true) {
      const auto got = ::read(file_.fd.get(), buffer, wanted);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return got;
      if (static_cast<std::uint64_t>(got) > left) {
        errno = EFBIG;
        return -1;
      }
      done_ += static_cast<std::uint64_t>(got);
      return got;
    }
  }

 private:
  // Must stay declared before `file_`: members are initialised in this order, and opening the file
  // writes into `error_`. The other way round, its own constructor would wipe the error after it
  // was set.
  std::error_code error_;
  shell::OpenedFile file_;
  std::uint64_t done_ = 0;
};

// One entry: header, body copied from `path`, end. Texts: `header`, `open`, `body` prefixes
// ("" for the bare error text).
struct EntryTexts {
  std::string header;
  std::string open;
  std::string body;
};

// The entry is begun before its source is opened, so a failure from then on leaves it half
// written. Callers must give up the whole archive on an error, as write_archive does, and not go
// on to the next entry.
Result<Nothing> add_file_entry(ZipWriter& zip, const std::string& name, ZipEntryKind kind,
                               const fs::path& path, const EntryTexts& texts,
                               const ArchiveProgressSink& sink, const ArchiveProgress& step) {
  if (auto begun = zip.begin_entry(name, kind); !begun.ok()) {
    return texts.header + begun.error().value.get<std::string>();
  }
  ReadFile file(path);
  if (file.error()) return texts.open + open_error_text(path, file.error());
  // `step` carries the bytes of the entries before this one; the caller adds this file's size once
  // the entry has ended.
  auto copied = copy_with_archive_progress(
      [&file](char* buffer, std::size_t size) { return file.read(buffer, size); },
      [&zip](const char* data, std::size_t size) { return zip.write(data, size); }, sink, step);
  if (!copied.ok()) return texts.body + copied.error().value.get<std::string>();
  if (auto ended = zip.end_entry(); !ended.ok())
    return texts.body + ended.error().value.get<std::string>();
  return Nothing{};
}

// `folder` is at once the phase reported and the entry prefix, and the import sorts entries by
// that prefix: renaming it here needs the same change there. `step` is a reference so that
// recordings start counting where stems stopped. An empty list adds no entry and reports no phase.
Result<Nothing> add_media_list(ZipWriter& zip, const std::vector<SourceFile>& files,
                               const std::string& folder, const std::string& what,
                               const ArchiveProgressSink& sink, ArchiveProgress& step) {
  if (files.empty()) return Nothing{};
  step.phase = folder;
  sink(step);
  const EntryTexts texts{"zip " + what + " header: ", "open " + what + ": ",
                         "zip " + what + " body: "};
  for (const auto& file : files) {
    auto added = add_file_entry(zip, folder + "/" + file.name, ZipEntryKind::stored_zip64,
                                file.path, texts, sink, step);
    if (!added.ok()) return added;
    step.current_bytes += file.size;
  }
  return Nothing{};
}

// Takes over `file` and writes the entries in a fixed order: manifest, project, video, stems,
// recordings. After an error the content is incomplete and the caller must not commit it.
Result<Nothing> write_archive(platform::UniqueFd file, const Sources& sources,
                              const std::string& manifest, const ArchiveProgressSink& sink,
                              const ArchiveExportRequest& request) {
  ZipWriter zip(std::move(file));
  if (auto begun = zip.begin_entry("manifest.json", ZipEntryKind::deflated); !begun.ok()) {
    return begun;
  }
  if (auto written = zip.write(manifest.data(), manifest.size()); !written.ok()) return written;
  if (auto ended = zip.end_entry(); !ended.ok()) return ended;

  ArchiveProgress step{"export", "project", 0, sources.total()};
  sink(step);
  if (auto added = add_file_entry(zip, sources.project_name, ZipEntryKind::deflated,
                                  request.project_path, {}, sink, step);
      !added.ok()) {
    return added;
  }
  step.current_bytes = sources.project_size;
  if (sources.video) {
    step.phase = "video";
    sink(step);
    if (auto added = add_file_entry(zip, sources.video->name, ZipEntryKind::stored_zip64,
                                    sources.video->path, {}, sink, step);
        !added.ok()) {
      return added;
    }
    step.current_bytes += sources.video->size;
  }
  if (auto added = add_media_list(zip, sources.stems, "stems", "stem", sink, step); !added.ok()) {
    return added;
  }
  if (auto added = add_media_list(zip, sources.recordings, "recordings", "recording", sink, step);
      !added.ok()) {
    return added;
  }
  if (auto finished = zip.finish(); !finished.ok()) return finished;
  sink({"export", "done", sources.total(), sources.total()});
  return Nothing{};
}

}  // namespace

// A folder's name is written if it gave at least one file, null otherwise. The import looks at
// whether the name is there and not at its text, and it refuses entries under a prefix whose name
// is null. Version 2 is the highest the import accepts.
std::string archive_manifest_json(const std::string& project_filename,
                                  const std::optional<std::string>& video_filename, bool stems,
                                  bool recordings) {
  // Each branch builds a Json value: with `present ? name : nullptr` both sides would become a
  // char pointer, and an absent folder would not turn into a JSON null.
  const auto or_null = [](bool present, const char* name) {
    return present ? shell::Json(name) : shell::Json(nullptr);
  };
  const shell::Json manifest = {
      {"version", 2},
      {"projectFilename", project_filename},
      {"videoFilename", video_filename ? shell::Json(*video_filename) : shell::Json(nullptr)},
      {"stemsDirName", or_null(stems, "stems")},
      {"recordingsDirName", or_null(recordings, "recordings")},
  };
  return manifest.dump(2);
}

Result<Nothing> write_project_archive_file(const ArchiveExportRequest& request,
                                           const ArchiveProgressSink& sink) {
  auto sources = gather_sources(request);
  if (!sources.ok()) return sources.error();
  const auto& found = sources.value();
  const auto manifest = archive_manifest_json(
      found.project_name, found.video ? std::optional(found.video->name) : std::nullopt,
      !found.stems.empty(), !found.recordings.empty());

  std::error_code error;
  if (request.archive_path.has_parent_path()) {
    fs::create_directories(request.archive_path.parent_path(), error);
  }
  if (error) return io_error_to_string(error.value());
  shell::ReplacementFile part(request.archive_path);
  if (part.error()) return io_error_to_string(part.error().value());
  // Set on the open descriptor, where the umask has no say, and before the commit, so the archive
  // has mode rw-r--r-- from the moment it takes its name.
  if (::fchmod(part.fd(), 0644) != 0) return io_error_to_string(errno);
  // The zip writer takes its descriptor for itself, while `part` still needs its own for the
  // commit; dup gives both one open file.
  platform::UniqueFd writer(::dup(part.fd()));
  if (!writer) return io_error_to_string(errno);
  if (auto written = write_archive(std::move(writer), found, manifest, sink, request);
      !written.ok()) {
    return written;
  }
  if (auto error = part.commit()) return io_error_to_string(error.value());
  return Nothing{};
}

Result<Nothing> export_project_archive(shell::App& app, const std::string& project_id,
                                       const std::string& project_path,
                                       const std::optional<std::string>& video_path,
                                       const std::string& archive_path) {
  auto stems = project_stems_dir(app, project_id);
  if (!stems.ok()) return stems.error();
  auto recordings = project_recordings_dir(app, project_id);
  if (!recordings.ok()) return recordings.error();
  // Filled by position, and the strings turn into paths silently: two swapped arguments would
  // still compile.
  ArchiveExportRequest request{project_path, std::nullopt, archive_path, stems.value(),
                               recordings.value()};
  if (video_path && !video_path->empty()) request.video_path = *video_path;
  return write_project_archive_file(request, [&app](const ArchiveProgress& progress) {
    app.emit(archive_progress_event, encode(progress));
  });
}

}  // namespace velmiran

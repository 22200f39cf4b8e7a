/*
 * Unpacks a project archive into a destination folder and, on a refusal, removes what it wrote.
 * The archive is read twice: a survey reads the manifest and adds up the declared sizes without
 * extracting, then a second pass writes the entries as flat files into the destination, the stems
 * folder or the recordings folder. A locked mark file keeps two imports out of one folder, and an
 * undo list cleans up on an early return. The order matters: reserve, survey, prepare the media
 * folders, extract, release the mark, sync, and last keep the files.
 */
#include "projects/archive_import.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commands/encode.hpp"
#include "platform/app_paths.hpp"
#include "platform/french_system_error.hpp"
#include "platform/unique_fd.hpp"
#include "platform/user_paths.hpp"
#include "platform/zip_extract.hpp"
#include "shell/files.hpp"
#include "shell/json.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t max_archive_version = 2;
constexpr std::uint64_t bomb_ratio = 100;
constexpr std::uint64_t bomb_floor = 64ull * 1024 * 1024;

// For the two folders only their presence counts: any text, even an empty one, sets the flag,
// while null or no key leaves it false. The real places come from the resolvers in the targets.
struct Manifest {
  std::uint64_t version = 0;
  std::string project_filename;
  std::optional<std::string> video_filename;
  bool stems = false;
  bool recordings = false;
};

std::string missing_field(std::string_view key) {
  return "champ `" + std::string(key) + "` manquant";
}

std::string invalid_type(std::string_view key, std::string_view expected) {
  return "type invalide pour `" + std::string(key) + "` : " + std::string(expected) +
         " est attendu";
}

// Reads the manifest; the error is the reader's description, in French.
Result<Manifest> parse_manifest(const std::string& text) {
  if (!shell::nests_within(text, shell::max_json_depth)) {
    return "imbriqué sur plus de " + std::to_string(shell::max_json_depth) + " niveaux";
  }
  shell::Json json;
  try {
    json = shell::Json::parse(text);
  } catch (const shell::Json::parse_error& error) {
    return "JSON invalide (octet " + std::to_string(error.byte) + ")";
  } catch (const shell::Json::out_of_range&) {
    // A number such as 1e999 is well formed but fits no double; the parser reports that with its
    // own exception type, not as a parse error.
    return std::string("un nombre dépasse les limites");
  }
  if (!json.is_object()) return "un objet JSON est attendu";
  // A missing key and a null both answer "no value"; any other type than a text is an error.
  // contains() comes first because operator[] on this non-const object would add the missing key.
  const auto optional_text = [&json](const char* key) -> Result<std::optional<std::string>> {
    if (!json.contains(key) || json[key].is_null()) return std::optional<std::string>();
    if (!json[key].is_string()) return invalid_type(key, "un texte");
    return std::optional(json[key].get<std::string>());
  };
  Manifest manifest;
  if (!json.contains("version")) return missing_field("version");
  // Refuses -1, 2.5 and "2" as well as 4294967296. get() stands behind the type test, since on a
  // text it would throw.
  if (!json["version"].is_number_unsigned() || json["version"].get<std::uint64_t>() > 0xFFFFFFFF) {
    return invalid_type("version", "un entier de 0 à 4294967295");
  }
  manifest.version = json["version"].get<std::uint64_t>();
  if (!json.contains("projectFilename")) return missing_field("projectFilename");
  if (!json["projectFilename"].is_string()) return invalid_type("projectFilename", "un texte");
  manifest.project_filename = json["projectFilename"].get<std::string>();
  auto video = optional_text("videoFilename");
  auto stems = optional_text("stemsDirName");
  auto recordings = optional_text("recordingsDirName");
  for (auto* field : {&video, &stems, &recordings}) {
    if (!field->ok()) return field->error();
  }
  manifest.video_filename = video.value();
  manifest.stems = stems.value().has_value();
  manifest.recordings = recordings.value().has_value();
  return manifest;
}

// The mark of an import filling its folder: a file locked while the import runs. An unlocked
// mark is what an import that died left: its folder is emptied and filled again.
constexpr std::string_view import_mark = ".velmiran-import";

// "<what> <folder> : <the system's reason in French>".
std::string folder_failure(std::string_view what, const fs::path& folder, std::error_code error) {
  return std::string(what) + " " + folder.string() + " : " + platform::french_system_error(error);
}

std::string folder_failure(std::string_view what, const fs::path& folder, int error) {
  return folder_failure(what, folder, std::error_code(error, std::generic_category()));
}

// Missing, empty, or holding an import's mark; anything else is someone's files.
Result<Nothing> ensure_empty_destination(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error == std::errc::no_such_file_or_directory) return Nothing{};
  if (error) return folder_failure("Impossible de lire le dossier de destination", folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().filename() == import_mark) return Nothing{};
  }
  // This is an early answer. An error passes, since Reservation::take looks at the folder again
  // once it has made the mark, and there an unreadable folder counts as not empty.
  if (fs::is_empty(folder, error) || error) return Nothing{};
  return "Le dossier de destination n'est pas vide : " + folder.string();
}

// The destination, held by one import at a time: the one that made the mark, or that took the
// lock of a mark left by an import that died (whose files then go). Released, the mark goes.
class Reservation {
 public:
  Reservation() = default;
  // Relies on a moved-from descriptor being empty: release() unlinks the mark whenever `fd_` is
  // set, so a moved-from Reservation still holding one would delete the mark of the live one.
  Reservation(Reservation&&) = default;
  Reservation& operator=(Reservation&&) = default;
  ~Reservation() { release(); }

  // Removes the mark; the folder is then an ordinary one.
  void release() {
    // The name goes while the lock is still held. An import that opened the mark before this gets
    // the lock after the close, sees in still_marked() that the name is gone, and starts again.
    // The test on `fd_` keeps the destructor's second call from unlinking a mark another import
    // has made since.
    if (fd_) ::unlink(mark_.c_str());
    fd_.close();
  }

  static constexpr std::string_view reserve_failure =
      "Impossible de réserver le dossier de destination";

  // Creating the mark decides who comes first. If it exists, its lock is tried: a held lock means
  // a running import and a refusal, a free one means a dead import, whose files are cleared. After
  // eight rounds of marks vanishing the folder is called busy.
  static Result<Reservation> take(const fs::path& folder) {
    Reservation held;
    held.mark_ = folder / import_mark;
    // A mark that goes between its opening and its lock is taken again. A mark is born
    // locked, so one found unlocked was left by an import that died.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::error_code error;
      held.fd_ = shell::create_locked_file(held.mark_, error);
      const bool made = static_cast<bool>(held.fd_);
      if (!made && error != std::errc::file_exists) {
        return folder_failure(reserve_failure, folder, error);
      }
      if (!made) held.fd_.reset(::open(held.mark_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
      if (!held.fd_) {
        if (errno == ENOENT) continue;
        return folder_failure(reserve_failure, folder, errno);
      }
      // LOCK_NB refuses at once rather than wait for the other import to end.
      if (::flock(held.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        held.fd_.close();
        return "Une autre importation remplit déjà ce dossier : " + folder.string();
      }
      // Say import A is ending: B opens A's mark, A unlinks and closes it, C creates a new mark. B
      // now gets the lock of a file without a name. Without this test B and C would both fill the
      // folder.
      if (!held.still_marked()) {
        // close() and not release(): the name may already belong to another import's mark.
        held.fd_.close();
        continue;
      }
      if (!made) {
        held.empty_unfinished_import(folder);
      } else if (!held.only_mark_in(folder)) {
        // An import that ended just before this one: its files are the folder's now.
        held.release();
        return "Le dossier de destination n'est pas vide : " + folder.string();
      }
      return held;
    }
    return "Une autre importation remplit déjà ce dossier : " + folder.string();
  }

 private:
  // Whether the locked file is still the one at the mark's name.
  bool still_marked() const {
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd_.get(), &locked) == 0 && ::lstat(mark_.c_str(), &named) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
  }

  bool only_mark_in(const fs::path& folder) const {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() != import_mark) return false;
    }
    // A folder that could not be read to its end counts as holding something, so the import is
    // refused rather than mixed with files it did not see.
    return !error;
  }

  void empty_unfinished_import(const fs::path& folder) const {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      // The mark carries this import's lock; deleting it would let another import create its own
      // and enter the folder.
      if (it->path().filename() == import_mark) continue;
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }

  fs::path mark_;
  platform::UniqueFd fd_;
};

// What the first pass learns before anything is written.
struct Survey {
  Manifest manifest;
  std::uint64_t total = 0;
};

Result<std::string> read_entry_text(ZipReader& reader) {
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const auto got = reader.read(buffer, sizeof buffer);
    if (got < 0) return reader.read_failure("manifest.json");
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    // Counted on the unpacked bytes, whatever size the entry declares. The test follows the
    // append, so the text passes 16 MiB by at most one 64 KiB buffer.
    if (text.size() > 16 * 1024 * 1024) return CommandError("manifest.json trop volumineux");
  }
}

// Walks the archive to its end before judging the manifest, which may therefore stand anywhere in
// it; if its name comes twice, the later text counts. `dest_dir` should exist by now, as it is
// where free space is measured.
Result<Survey> survey_archive(const fs::path& archive, const fs::path& dest_dir) {
  auto opened = ZipReader::open(archive);
  if (!opened.ok()) return opened.error();
  auto& reader = *opened.value();
  std::optional<std::string> manifest_text;
  std::uint64_t total = 0;
  while (true) {
    auto next = reader.next();
    if (!next.ok()) return next.error();
    if (!next.value()) break;
    const auto& entry = *next.value();
    if (!entry.regular && !entry.folder) {
      return "Archive refusée : l'entrée " + entry.name + " n'est pas un fichier ordinaire";
    }
    if (entry.name == "manifest.json") {
      auto text = read_entry_text(reader);
      if (!text.ok()) return text.error();
      manifest_text = std::move(text.value());
      continue;
    }
    total += entry.size;
  }
  if (!manifest_text) return "Archive invalide : manifest manquant";
  auto manifest = parse_manifest(*manifest_text);
  if (!manifest.ok()) {
    return "Manifest illisible : " + manifest.error().value.get<std::string>();
  }
  if (manifest.value().version > max_archive_version) {
    return "Format d'archive non supporté (version " + std::to_string(manifest.value().version) +
           ", max " + std::to_string(max_archive_version) + ")";
  }
  std::error_code error;
  const auto archive_size = fs::file_size(archive, error);
  // Both limits must be passed. 10 GiB declared by a 50 MiB archive gives 10737418240 / 100 =
  // 107374182, more than 52428800, and is refused; 60 MiB declared by a 1 KiB archive stays under
  // the floor and passes. Dividing the total, rather than multiplying the archive's size, cannot
  // overflow.
  if (!error && total > bomb_floor && total / bomb_ratio > archive_size) {
    return "Archive refusée : elle déclare " + std::to_string(total) +
           " octets décompressés pour " + std::to_string(archive_size) + " octets d'archive";
  }
  struct statvfs volume {};
  // f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000000 blocks of 4096
  // bytes are 4096000000 bytes. If the volume cannot be asked, the test is skipped and a full disk
  // shows up as a write error.
  if (::statvfs(dest_dir.c_str(), &volume) == 0) {
    const auto free_bytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    if (total > free_bytes) {
      return "Espace disque insuffisant : l'archive demande " + std::to_string(total) +
             " octets, " + std::to_string(free_bytes) + " sont libres";
    }
  }
  return Survey{std::move(manifest.value()), total};
}

// The texts of one class of entries.
struct EntryClass {
  std::string_view prefix;  // "" for the destination folder
  std::string undeclared;
  std::string invalid_name;
  std::string file;    // what a file of the class is called: "le stem"
  std::string folder;  // the folder that receives them: "le dossier des stems"
};

const EntryClass stem_class{"stems/", "Archive contient des stems mais manifest n'en déclare pas",
                            "Nom d'entrée stem invalide : ", "le stem", "le dossier des stems"};
const EntryClass recording_class{
    "recordings/", "Archive contient des enregistrements mais manifest n'en déclare pas",
    "Nom d'entrée enregistrement invalide : ", "l'enregistrement",
    "le dossier des enregistrements"};
const EntryClass other_class{"", "", "Nom d'entrée invalide : ", "le fichier", ""};

// What a refused import removes again: the files it wrote and the folders it made.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    if (kept_) return;
    std::error_code ignored;
    // Files go first, as remove() takes a folder only when it is empty; one that still holds
    // something unrecorded stays.
    for (const auto& file : files_) fs::remove(file, ignored);
    // Folders go when emptied, innermost (made last) first.
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
      fs::remove(*folder, ignored);
    }
  }
  void wrote(const fs::path& file) { files_.push_back(file); }
  // `folder` and its missing ancestors, created; each created one is removed again. Answers
  // the system's error.
  std::error_code make_folder(const fs::path& folder) {
    // Climbs from the folder to the first existing ancestor. With /a present, /a/b/c gives c, b;
    // they are stored reversed as b, c, so that the destructor, walking backwards, removes c
    // before b.
    std::vector<fs::path> missing;
    std::error_code error;
    for (auto at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) break;
    }
    fs::create_directories(folder, error);
    if (error) return error;
    folders_.insert(folders_.end(), missing.rbegin(), missing.rend());
    return {};
  }
  // An empty folder that was already there goes too: the import found it so.
  void emptied(const fs::path& folder) { folders_.insert(folders_.begin(), folder); }
  void keep() { kept_ = true; }

 private:
  std::vector<fs::path> files_;
  // Ordered from outer to inner: make_folder() appends, while emptied() puts its folder in front
  // so that it is removed last.
  std::vector<fs::path> folders_;
  bool kept_ = false;
};

struct Extraction {
  ZipReader& reader;
  const ArchiveProgressSink& sink;
  Undo& undo;
  std::uint64_t base = 0;
  std::uint64_t total = 0;
};

// Strips the class prefix and keeps the last part of what remains, so the file lands directly in
// `folder`: "stems/a/kick.wav" becomes "kick.wav". The caller must have matched the prefix, as
// substr throws when asked to start past the end.
Result<fs::path> extract_entry(Extraction& run, const ZipEntryInfo& entry, const EntryClass& kind,
                               const fs::path& folder) {
  const auto name =
      archive_entry_file_name(std::string_view(entry.name).substr(kind.prefix.size()));
  if (!name) return kind.invalid_name + entry.name;
  const auto target = folder / *name;
  const auto create_failure = "Impossible de créer " + kind.file;
  const auto write_failure = "Impossible d'écrire " + kind.file;
  ReplacingFile file(target);
  if (!file.opened()) return folder_failure(create_failure, target, errno);
  std::uint64_t written = 0;
  std::optional<CommandError> read_failure;
  auto copied = copy_with_archive_progress(
      [&](char* buffer, std::size_t size) {
        const auto got = run.reader.read(buffer, size);
        if (got < 0) read_failure = run.reader.read_failure(entry.name);
        return got;
      },
      [&](const char* data, std::size_t size) -> Result<Nothing> {
        written += size;
        // The survey judged the ratio and the free space on declared sizes, so an entry must not
        // give more than it declared. Declared 1000, chunks of 600 and 600: the second makes 1200
        // and is refused before it is written.
        if (written > entry.size) {
          return "Archive refusée : l'entrée " + entry.name + " dépasse sa taille déclarée";
        }
        if (!file.write_all(data, size)) return folder_failure(write_failure, target, errno);
        return Nothing{};
      },
      run.sink, {"import", "extract", run.base, run.total});
  if (!copied.ok()) return read_failure.value_or(copied.error());
  if (!file.commit()) return folder_failure(write_failure, target, errno);
  run.undo.wrote(target);
  run.base += entry.size;
  return target;
}

// The stems or recordings folder of the new project, resolved and created when declared.
struct MediaFolder {
  const EntryClass& kind;
  bool declared;
  const std::function<Result<fs::path>()>& resolve;
  fs::path folder;

  Result<Nothing> prepare(Undo& undo) {
    if (!declared) return Nothing{};
    auto resolved = resolve();
    if (!resolved.ok()) return resolved.error();
    folder = resolved.value();
    // The resolver may have made the folder: a new project id's folder holds nothing yet.
    std::error_code error;
    // is_empty() fails on a missing folder; make_folder() then creates and records it. A folder
    // that already holds files is not recorded and stays after a refusal.
    if (fs::is_empty(folder, error) && !error) undo.emptied(folder);
    if (const auto failed = undo.make_folder(folder)) {
      return folder_failure("Impossible de créer " + kind.folder, folder, failed);
    }
    return Nothing{};
  }
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Folder entries, as zip tools add them, hold nothing: folders are flattened.
bool is_folder_entry(const ZipEntryInfo& entry) {
  return entry.folder || entry.name.ends_with('/') || entry.name.ends_with('\\');
}

Result<Nothing> check_targets(const ArchiveImportTargets& targets) {
  const auto& archive = targets.archive_path.native();
  if (!platform::is_absolute_user_path(archive)) {
    return "Chemin d'archive invalide (un chemin absolu est attendu) : " + archive;
  }
  if (!platform::is_absolute_user_path(targets.dest_dir.native())) {
    return "Dossier de destination invalide (un chemin absolu est attendu) : " +
           targets.dest_dir.string();
  }
  const auto error = shell::check_regular_file(archive);
  if (error == std::errc::no_such_file_or_directory) return "Archive introuvable : " + archive;
  // A FIFO would hold the import for ever, a device feed it without end.
  if (error == std::errc::is_a_directory || error == shell::not_regular_file_error()) {
    return "Cette archive n'est pas un fichier ordinaire : " + archive;
  }
  if (error)
    return "Archive illisible : " + archive + " (" + platform::french_system_error(error) + ")";
  return Nothing{};
}

}  // namespace

shell::Json encode(const ArchiveImportResult& result) {
  return {{"projectPath", result.project_path},
          {"videoPath", encode(result.video_path)},
          {"stemsDir", encode(result.stems_dir)},
          {"recordingsDir", encode(result.recordings_dir)}};
}

// The last real part of the path is what counts: "C:\songs\a.wav" and "../a.wav" both give
// "a.wav", "a/b/." gives "b", while "x/.." and "" give nothing. Both slashes separate, whatever
// system packed the archive.
std::optional<std::string> archive_entry_file_name(std::string_view name) {
  // Without this, "C:a.wav" would keep its drive letter in the file name.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    name.remove_prefix(2);
  }
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(start, end - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

Result<ArchiveImportResult> import_project_archive_file(const ArchiveImportTargets& targets,
                                                        const ArchiveProgressSink& sink) {
  if (auto checked = check_targets(targets); !checked.ok()) return checked.error();
  if (auto empty = ensure_empty_destination(targets.dest_dir); !empty.ok()) return empty.error();
  Undo undo;
  std::error_code error;
  if (fs::exists(targets.dest_dir, error)) undo.emptied(targets.dest_dir);
  if (const auto made = undo.make_folder(targets.dest_dir)) {
    return folder_failure("Impossible de créer le dossier de destination", targets.dest_dir, made);
  }
  // Declared after `undo`, so a refused import drops its mark before its folders go.
  auto reserved = Reservation::take(targets.dest_dir);
  if (!reserved.ok()) {
    if (fs::exists(targets.dest_dir / import_mark, error)) undo.keep();  // another import's
    return reserved.error();
  }
  auto reservation = std::move(reserved.value());
  auto surveyed = survey_archive(targets.archive_path, targets.dest_dir);
  if (!surveyed.ok()) return surveyed.error();
  const auto& [manifest, total] = surveyed.value();

  ArchiveImportResult result;
  MediaFolder stems{stem_class, manifest.stems, targets.stems_dir};
  MediaFolder recordings{recording_class, manifest.recordings, targets.recordings_dir};
  // Both folders are ready before the first entry is extracted, since entries may come in any
  // order.
  for (auto* media : {&stems, &recordings}) {
    if (auto prepared = media->prepare(undo); !prepared.ok()) return prepared.error();
  }
  if (manifest.stems) result.stems_dir = stems.folder.string();
  if (manifest.recordings) result.recordings_dir = recordings.folder.string();

  sink({"import", "extract", 0, total});
  auto opened = ZipReader::open(targets.archive_path);
  if (!opened.ok()) return opened.error();
  Extraction run{*opened.value(), sink, undo, 0, total};
  bool project_found = false;
  while (true) {
    auto next = run.reader.next();
    if (!next.ok()) return next.error();
    if (!next.value()) break;
    const auto& entry = *next.value();
    if (entry.name == "manifest.json" || is_folder_entry(entry)) continue;
    if (auto* media = starts_with(entry.name, stem_class.prefix)        ? &stems
                      : starts_with(entry.name, recording_class.prefix) ? &recordings
                                                                        : nullptr) {
      // Refused and not skipped: no folder was prepared for such entries, and `media->folder` is
      // empty.
      if (!media->declared) return media->kind.undeclared;
      if (auto done = extract_entry(run, entry, media->kind, media->folder); !done.ok()) {
        return done.error();
      }
      continue;
    }
    auto done = extract_entry(run, entry, other_class, targets.dest_dir);
    if (!done.ok()) return done.error();
    // Compared with the whole entry name as the manifest gives it, not with the flattened one,
    // while the result holds the path really written. An entry matching both names counts as the
    // project.
    if (entry.name == manifest.project_filename) {
      project_found = true;
      result.project_path = done.value().string();
    } else if (manifest.video_filename && entry.name == *manifest.video_filename) {
      result.video_path = done.value().string();
    }
  }
  if (!project_found) return "Le fichier projet référencé par le manifest est absent de l'archive";
  // The mark goes before the sync: a finished import's folder never looks unfinished.
  reservation.release();
  shell::sync_file_system_of(targets.dest_dir);
  // The last step that decides: nothing after it returns an error, and without it the destructor
  // would delete the finished import.
  undo.keep();
  sink({"import", "done", total, total});
  return result;
}

Result<ArchiveImportResult> import_project_archive(shell::App& app, const std::string& archive_path,
                                                   const std::string& dest_dir,
                                                   const std::string& project_id) {
  // The resolvers borrow `app` and `project_id`, and are called only when the manifest declares
  // the folder; `targets` must not outlive this call.
  const ArchiveImportTargets targets{archive_path, dest_dir,
                                     [&] { return project_stems_dir(app, project_id); },
                                     [&] { return project_recordings_dir(app, project_id); }};
  return import_project_archive_file(targets, [&app](const ArchiveProgress& progress) {
    app.emit(archive_progress_event, encode(progress));
  });
}

}  // namespace velmiran

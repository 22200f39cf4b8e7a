#include "shell/plugins/fs.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/base64.hpp"
#include "platform/french_system_error.hpp"
#include "plugins/command_table.hpp"
#include "shell/files.hpp"
#include "shell/plugins/scope.hpp"

namespace shell {
namespace {

namespace stdfs = std::filesystem;
using plugins::Answer;
using plugins::PathArgs;
using plugins::Refusal;
using plugins::Runs;

struct MkdirArgs {
  std::string path;
  bool recursive;
};
struct RemoveArgs {
  std::string path;
  bool recursive;
};
struct RenameArgs {
  std::string old_path;
  std::string new_path;
};
// `append` writes at the end of the file in place; otherwise the new content goes to a
// temporary file beside it that replaces it. `create` false refuses a missing file.
struct WriteOptions {
  bool append;
  bool create;
};
struct WriteFileArgs {
  std::string path;
  Bytes data;
  WriteOptions options;
};
struct WriteTextArgs {
  std::string path;
  std::string contents;
  WriteOptions options;
};
struct RidArgs {
  std::uint32_t rid;
};

}  // namespace

template <>
struct Decoder<MkdirArgs> {
  static MkdirArgs decode(const Json& value) {
    const RecordReader record(value, "MkdirArgs");
    return {record.required<std::string>("path"),
            record.optional<bool>("recursive").value_or(false)};
  }
};
template <>
struct Decoder<RemoveArgs> {
  static RemoveArgs decode(const Json& value) {
    const RecordReader record(value, "RemoveArgs");
    return {record.required<std::string>("path"),
            record.optional<bool>("recursive").value_or(false)};
  }
};
template <>
struct Decoder<RenameArgs> {
  static RenameArgs decode(const Json& value) {
    const RecordReader record(value, "RenameArgs");
    return {record.required<std::string>("oldPath"), record.required<std::string>("newPath")};
  }
};
template <>
struct Decoder<WriteOptions> {
  static WriteOptions decode(const Json& value) {
    const RecordReader record(value, "WriteOptions");
    return {record.optional<bool>("append").value_or(false),
            record.optional<bool>("create").value_or(true)};
  }
};
template <>
struct Decoder<WriteFileArgs> {
  static WriteFileArgs decode(const Json& value) {
    const RecordReader record(value, "WriteFileArgs");
    return {record.required<std::string>("path"), record.required<Bytes>("data"),
            Decoder<WriteOptions>::decode(value)};
  }
};
template <>
struct Decoder<WriteTextArgs> {
  static WriteTextArgs decode(const Json& value) {
    const RecordReader record(value, "WriteTextArgs");
    return {record.required<std::string>("path"), record.required<std::string>("contents"),
            Decoder<WriteOptions>::decode(value)};
  }
};
template <>
struct Decoder<RidArgs> {
  static RidArgs decode(const Json& value) {
    return {RecordReader(value, "RidArgs").required<std::uint32_t>("rid")};
  }
};

namespace {

// A folder that a path may start with, as "$APPDATA/projects/a.zezera".
struct BaseFolder {
  std::string_view placeholder;
  stdfs::path folder;
};

// "$APPDATA/x" and the like with the folder in place of the placeholder.
std::string with_bases(const std::vector<BaseFolder>& bases, std::string_view text) {
  for (const auto& base : bases) {
    if (text.starts_with(base.placeholder) &&
        (text.size() == base.placeholder.size() || text[base.placeholder.size()] == '/')) {
      return base.folder.string() + std::string(text.substr(base.placeholder.size()));
    }
  }
  return std::string(text);
}

// A path of the page, checked against the scope. `path` is absolute and lexically normal (what
// operations on the entry itself use); `target` has its symbolic links resolved (what
// operations that follow links use).
struct Resolved {
  stdfs::path path;
  stdfs::path target;
};

enum class Follow { yes, no };

// "<what> <path> : <the system's reason in French>", the text the page shows.
Refusal failure(std::string_view what, const stdfs::path& path, std::error_code error) {
  return {std::string(what) + " " + path.string() + " : " +
          velmiran::platform::french_system_error(error)};
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// What a page reads whole at once: far above its largest documents, and its answer still fits the
// command channel.
constexpr std::uint64_t max_page_read = std::uint64_t{1} << 30;

std::variant<std::string, Refusal> read_all(const stdfs::path& path) {
  std::error_code error;
  auto content = read_regular_file(path, error, max_page_read);
  if (error) return failure("Impossible de lire", path, error);
  return content;
}

std::optional<Refusal> replace_file(const stdfs::path& path, std::string_view data) {
  ReplacementFile temporary(path);
  if (temporary.error()) return failure("Impossible d'écrire", path, temporary.error());
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) ::fchmod(temporary.fd(), existing.st_mode & 07777);
  if (auto error = temporary.write_all(data)) return failure("Impossible d'écrire", path, error);
  if (auto error = temporary.commit()) return failure("Impossible d'écrire", path, error);
  return std::nullopt;
}

std::optional<Refusal> append_file(const stdfs::path& path, std::string_view data, bool create) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
  if (!fd) return failure("Impossible d'écrire", path, last_error());
  if (auto error = write_all(fd.get(), data)) return failure("Impossible d'écrire", path, error);
  if (fd.close() != 0) return failure("Impossible d'écrire", path, last_error());
  return std::nullopt;
}

std::int64_t milliseconds(const statx_timestamp& time) {
  return time.tv_sec * 1000 + time.tv_nsec / 1'000'000;
}

std::string strip_bom(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// Open line readers by resource id, shared by every window. A reader is dropped at its end of
// file, when the page closes it, when a page is replaced and after `idle_limit` unused; at most
// `max_open` stay open, the least recently used giving way, so no page can pile up descriptors.
class LineReaders {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t max_open = 32;
  static constexpr auto idle_limit = std::chrono::seconds(60);

  std::uint32_t open(std::unique_ptr<std::ifstream> stream) {
    std::lock_guard lock(mutex_);
    drop_idle();
    if (readers_.size() >= max_open) {
      readers_.erase(std::ranges::min_element(readers_, {},
                                              [](const auto& entry) { return entry.second.used; }));
    }
    readers_.emplace(next_rid_, Reader{std::move(stream), Clock::now()});
    return next_rid_++;
  }

  // The next line without its end of line; nothing at the end (the reader is then dropped).
  std::variant<std::optional<std::string>, Refusal> next(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    drop_idle();
    const auto reader = readers_.find(rid);
    if (reader == readers_.end()) return Refusal{"unknown resource id " + std::to_string(rid)};
    reader->second.used = Clock::now();
    std::string line;
    if (!std::getline(*reader->second.stream, line)) {
      readers_.erase(reader);
      return std::nullopt;
    }
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

  // Whether `rid` was open.
  bool close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    return readers_.erase(rid) > 0;
  }

  void close_all() {
    std::lock_guard lock(mutex_);
    readers_.clear();
  }

  std::size_t open_count() {
    std::lock_guard lock(mutex_);
    drop_idle();
    return readers_.size();
  }

 private:
  struct Reader {
    std::unique_ptr<std::ifstream> stream;
    Clock::time_point used;
  };

  // The caller holds `mutex_`.
  void drop_idle() {
    const auto now = Clock::now();
    std::erase_if(readers_,
                  [now](const auto& entry) { return now - entry.second.used > idle_limit; });
  }

  std::mutex mutex_;
  std::map<std::uint32_t, Reader> readers_;
  std::uint32_t next_rid_ = 1;
};

LineReaders& line_readers() {
  static LineReaders readers;
  return readers;
}

class FileSystem {
 public:
  FileSystem(std::vector<BaseFolder> bases, PathScope scope)
      : bases_(std::move(bases)), scope_(std::move(scope)) {}

  std::variant<Resolved, Refusal> resolve(std::string_view text, Follow follow) const {
    // The system would end the path at its first NUL, naming another file than the one asked.
    if (text.find('\0') != std::string_view::npos) return Refusal{"forbidden path: it holds a NUL"};
    const auto path = stdfs::path(with_bases(bases_, text)).lexically_normal();
    if (!path.is_absolute()) return Refusal{"forbidden path: " + std::string(text)};
    std::error_code error;
    const auto target = stdfs::weakly_canonical(path, error);
    if (error) return failure("Impossible de suivre le chemin", path, error);
    auto checked = target;
    if (follow == Follow::no && path.has_filename()) {
      checked = stdfs::weakly_canonical(path.parent_path(), error) / path.filename();
      if (error) return failure("Impossible de suivre le chemin", path, error);
    }
    if (!scope_.allows(checked)) return Refusal{"forbidden path: " + path.string()};
    return Resolved{path, target};
  }

 private:
  std::vector<BaseFolder> bases_;
  PathScope scope_;
};

using Fs = std::shared_ptr<FileSystem>;

// Runs `operation(resolved)` on a path the scope allows, or answers the refusal.
template <class Operation>
Answer on_path(const FileSystem& fs, std::string_view text, Follow follow, Operation operation) {
  auto resolved = fs.resolve(text, follow);
  if (auto* refusal = std::get_if<Refusal>(&resolved)) return *refusal;
  return operation(std::get<Resolved>(resolved));
}

// The commands, each named as the page calls it.
namespace command {

Answer exists(const FileSystem& fs, const PathArgs& args) {
  return on_path(fs, args.path, Follow::yes, [](const Resolved& file) -> Answer {
    std::error_code error;
    const bool found = stdfs::exists(file.target, error);
    if (error) return failure("Impossible d'examiner", file.path, error);
    return found;
  });
}

Answer mkdir(const FileSystem& fs, const MkdirArgs& args) {
  return on_path(fs, args.path, Follow::yes, [&args](const Resolved& dir) -> Answer {
    std::error_code error;
    if (args.recursive) {
      stdfs::create_directories(dir.target, error);
    } else if (::mkdir(dir.target.c_str(), 0777) != 0) {
      error = last_error();
    }
    if (error) return failure("Impossible de créer le dossier", dir.path, error);
    return nullptr;
  });
}

Answer read_dir(const FileSystem& fs, const PathArgs& args) {
  return on_path(fs, args.path, Follow::yes, [](const Resolved& dir) -> Answer {
    std::error_code error;
    std::map<std::string, Json> entries;  // sorted by name
    for (stdfs::directory_iterator it(dir.target, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code ignored;
      const auto type = it->symlink_status(ignored).type();
      auto name = plugins::valid_utf8(it->path().filename().string());
      entries[name] = {{"name", name},
                       {"isDirectory", type == stdfs::file_type::directory},
                       {"isFile", type == stdfs::file_type::regular},
                       {"isSymlink", type == stdfs::file_type::symlink}};
    }
    if (error) return failure("Impossible de lister", dir.path, error);
    auto list = Json::array();
    for (auto& [name, entry] : entries) list.push_back(std::move(entry));
    return list;
  });
}

Answer read_file(const FileSystem& fs, const PathArgs& args) {
  return on_path(fs, args.path, Follow::yes, [](const Resolved& file) -> Answer {
    auto content = read_all(file.target);
    if (auto* refusal = std::get_if<Refusal>(&content)) return *refusal;
    return velmiran::base64_encode(std::get<std::string>(content));
  });
}

// Invalid UTF-8 becomes U+FFFD and a leading byte-order mark is dropped, as a page's
// TextDecoder would do.
Answer read_text_file(const FileSystem& fs, const PathArgs& args) {
  return on_path(fs, args.path, Follow::yes, [](const Resolved& file) -> Answer {
    auto content = read_all(file.target);
    if (auto* refusal = std::get_if<Refusal>(&content)) return *refusal;
    return plugins::valid_utf8(strip_bom(std::get<std::string>(content)));
  });
}

Answer read_text_file_lines(const FileSystem& fs, const PathArgs& args) {
  return on_path(fs, args.path, Follow::yes, [](const Resolved& file) -> Answer {
    if (auto error = check_regular_file(file.target))
      return failure("Impossible de lire", file.path, error);
    auto stream = std::make_unique<std::ifstream>(file.target, std::ios::binary);
    if (!stream->is_open()) return failure("Impossible de lire", file.path, last_error());
    return line_readers().open(std::move(stream));
  });
}

Answer read_text_file_lines_next(const FileSystem&, const RidArgs& args) {
  auto line = line_readers().next(args.rid);
  if (auto* refusal = std::get_if<Refusal>(&line)) return *refusal;
  const auto& text = std::get<std::optional<std::string>>(line);
  return text ? Json(plugins::valid_utf8(*text)) : Json();
}

// A file that no one may write (no write permission bit) is kept as it is, whoever asks: the
// system would let its owner's folder rename a replacement over it, and root write it.
bool is_read_only_file(const stdfs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Writes through symbolic links: the file they point to is replaced, not the link.
Answer write(const FileSystem& fs, std::string_view path, std::string_view data,
             const WriteOptions& options) {
  return on_path(fs, path, Follow::yes, [&](const Resolved& file) -> Answer {
    std::error_code error;
    if (!options.create && !stdfs::exists(file.target, error)) {
      return failure("Impossible d'écrire", file.path,
                     error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (is_read_only_file(file.target)) {
      return Refusal{"Le fichier est en lecture seule, il n'a pas été modifié : " +
                     file.path.string()};
    }
    auto refused = options.append ? append_file(file.target, data, options.create)
                                  : replace_file(file.target, data);
    if (refused) return *refused;
    return nullptr;
  });
}

Answer write_file(const FileSystem& fs, const WriteFileArgs& args) {
  const std::string_view data(reinterpret_cast<const char*>(args.data.data()), args.data.size());
  return write(fs, args.path, data, args.options);
}

Answer write_text_file(const FileSystem& fs, const WriteTextArgs& args) {
  return write(fs, args.path, args.contents, args.options);
}

Answer remove(const FileSystem& fs, const RemoveArgs& args) {
  return on_path(fs, args.path, Follow::no, [&args](const Resolved& entry) -> Answer {
    std::error_code error;
    const auto type = stdfs::symlink_status(entry.path, error).type();
    if (type == stdfs::file_type::not_found) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else if (!error && type == stdfs::file_type::directory && args.recursive) {
      stdfs::remove_all(entry.path, error);
    } else if (!error) {
      stdfs::remove(entry.path, error);
    }
    if (error) return failure("Impossible de supprimer", entry.path, error);
    return nullptr;
  });
}

Answer rename(const FileSystem& fs, const RenameArgs& args) {
  return on_path(fs, args.old_path, Follow::no, [&](const Resolved& from) {
    return on_path(fs, args.new_path, Follow::no, [&from](const Resolved& to) -> Answer {
      std::error_code error;
      stdfs::rename(from.path, to.path, error);
      if (error) return failure("Impossible de renommer", from.path, error);
      return nullptr;
    });
  });
}

// Times in milliseconds since the epoch; `birthtime` null where the file system keeps none.
// `isSymlink` describes the path itself, the rest the file it leads to.
Answer stat(const FileSystem& fs, const PathArgs& args) {
  return on_path(fs, args.path, Follow::yes, [](const Resolved& file) -> Answer {
    struct statx info {};
    if (::statx(AT_FDCWD, file.target.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
      return failure("Impossible d'examiner", file.path, last_error());
    std::error_code ignored;
    return Json{
        {"isFile", S_ISREG(info.stx_mode)},
        {"isDirectory", S_ISDIR(info.stx_mode)},
        {"isSymlink", stdfs::is_symlink(stdfs::symlink_status(file.path, ignored))},
        {"size", info.stx_size},
        {"mtime", milliseconds(info.stx_mtime)},
        {"atime", milliseconds(info.stx_atime)},
        {"birthtime", (info.stx_mask & STATX_BTIME) ? Json(milliseconds(info.stx_btime)) : Json()}};
  });
}

// "plugin:resources|close": the page is done with a reader before its end of file.
Answer close_resource(const RidArgs& args) {
  if (!line_readers().close(args.rid))
    return Refusal{"unknown resource id " + std::to_string(args.rid)};
  return nullptr;
}

}  // namespace command

// The web view keeps its own data under the program's name (WebKit's fallback "webkitgtk").
std::vector<std::string> web_view_folders() {
  const char* program = g_get_prgname() ? g_get_prgname() : "webkitgtk";
  std::vector<std::string> folders;
  for (const char* root : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    std::error_code ignored;
    folders.push_back((stdfs::weakly_canonical(stdfs::path(root) / program, ignored)).string() +
                      "/**");
  }
  return folders;
}

std::vector<std::string> patterns(const Json& scope, const char* key,
                                  const std::vector<BaseFolder>& bases) {
  std::vector<std::string> list;
  if (!scope.is_object() || !scope.contains(key) || !scope[key].is_array()) return list;
  for (const auto& pattern : scope[key]) {
    if (pattern.is_string()) list.push_back(with_bases(bases, pattern.get<std::string>()));
  }
  return list;
}

std::vector<BaseFolder> base_folders(const App& app) {
  const auto& paths = app.paths();
  std::vector<BaseFolder> bases = {{"$APPDATA", paths.data},
                                   {"$APPLOCALDATA", paths.local_data},
                                   {"$APPCACHE", paths.cache},
                                   {"$APPCONFIG", paths.config},
                                   {"$HOME", g_get_home_dir()}};
  for (auto& base : bases) {
    std::error_code ignored;
    base.folder = stdfs::weakly_canonical(base.folder, ignored);
  }
  return bases;
}

// The plug-in's own scope (the app's folders allowed, the web view's data denied) widened by
// the capability's "allow" patterns and narrowed by its "deny" patterns.
Fs file_system(const App& app, const Json& scope) {
  auto bases = base_folders(app);
  auto allow = patterns(scope, "allow", bases);
  for (const auto* folder : {"$APPDATA/**", "$APPLOCALDATA/**", "$APPCACHE/**", "$APPCONFIG/**"})
    allow.push_back(with_bases(bases, folder));
  auto deny = patterns(scope, "deny", bases);
  for (auto& folder : web_view_folders()) deny.push_back(std::move(folder));
  return std::make_shared<FileSystem>(std::move(bases),
                                      PathScope(std::move(allow), std::move(deny)));
}

// A command of the table: `fn(file system, Args)` on the blocking pool.
template <class Args, class Fn>
plugins::Command on_files(std::string_view name, const Fs& fs, Fn fn) {
  return plugins::command(
      name, Runs::main_thread_then_pool, [fs, fn](const Args& args) { return fn(*fs, args); },
      plugins::record_args<Args>());
}

std::vector<plugins::Command> fs_commands(const Fs& fs) {
  return {
      on_files<PathArgs>("exists", fs, command::exists),
      on_files<MkdirArgs>("mkdir", fs, command::mkdir),
      on_files<PathArgs>("read_dir", fs, command::read_dir),
      on_files<PathArgs>("read_file", fs, command::read_file),
      on_files<PathArgs>("read_text_file", fs, command::read_text_file),
      on_files<PathArgs>("read_text_file_lines", fs, command::read_text_file_lines),
      on_files<RidArgs>("read_text_file_lines_next", fs, command::read_text_file_lines_next),
      on_files<WriteFileArgs>("write_file", fs, command::write_file),
      on_files<WriteTextArgs>("write_text_file", fs, command::write_text_file),
      on_files<RemoveArgs>("remove", fs, command::remove),
      on_files<RenameArgs>("rename", fs, command::rename),
      on_files<PathArgs>("stat", fs, command::stat),
  };
}

}  // namespace

std::shared_ptr<Plugin> make_resources_plugin() {
  return std::make_shared<plugins::TablePlugin>("resources", [](App&) {
    return std::vector<plugins::Command>{plugins::command(
        "close", Runs::main_thread, command::close_resource, plugins::record_args<RidArgs>())};
  });
}

void close_line_readers() {
  line_readers().close_all();
}

std::size_t open_line_readers() {
  return line_readers().open_count();
}

std::shared_ptr<Plugin> make_fs_plugin(std::optional<Json> scope) {
  return std::make_shared<plugins::TablePlugin>("fs", [scope = std::move(scope)](App& app) {
    return fs_commands(file_system(app, scope ? *scope : plugins::capability_scope(app, "fs")));
  });
}

}  // namespace shell

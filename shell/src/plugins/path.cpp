/*
 * Builds the "path" plugin, a table of commands that work on path text and answer a string, or a
 * boolean for is_absolute. A Decoder turns the JSON arguments into a small struct before the
 * handler runs; basename takes the raw JSON and decodes it itself. The handlers keep no changing
 * state, and apart from the folder lookup and the current directory that resolve may need, their
 * answers depend on the arguments alone. Paths need not exist.
 */
#include "shell/plugins/path.hpp"

#include <glib.h>

#include <filesystem>
#include <map>

#include "plugins/command_table.hpp"
#include "shell/paths.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using plugins::Answer;
using plugins::PathArgs;
using plugins::Refusal;
using plugins::Runs;

struct PathsArgs {
  std::vector<std::string> paths;
};
struct DirectoryArgs {
  std::string directory;
};

// GLib answers null for a folder the user has not set up; the home folder then takes its place,
// since a path cannot be built from null.
fs::path special(GUserDirectory directory) {
  const char* folder = g_get_user_special_dir(directory);
  return folder ? fs::path(folder) : fs::path(g_get_home_dir());
}

Answer resolve_directory(const AppPaths& app, const std::string& directory) {
  const std::map<std::string, fs::path, std::less<>> folders = {
      {"appData", app.data},
      {"appLocalData", app.local_data},
      {"appConfig", app.config},
      {"appCache", app.cache},
      {"appLog", app.logs},
      {"home", g_get_home_dir()},
      {"document", special(G_USER_DIRECTORY_DOCUMENTS)},
      {"download", special(G_USER_DIRECTORY_DOWNLOAD)},
      {"video", special(G_USER_DIRECTORY_VIDEOS)},
      {"audio", special(G_USER_DIRECTORY_MUSIC)},
      {"picture", special(G_USER_DIRECTORY_PICTURES)},
      {"desktop", special(G_USER_DIRECTORY_DESKTOP)},
      {"temp", g_get_tmp_dir()},
  };
  // Names match exactly, case included; an unknown one is refused instead of answering an empty
  // path.
  const auto found = folders.find(directory);
  if (found == folders.end()) return Refusal{"unknown directory: " + directory};
  return found->second.string();
}

fs::path joined(const std::vector<std::string>& parts) {
  fs::path path;
  // An absolute part discards what came before it: "/a", "b", "/c" gives "/c". An empty list gives
  // an empty path.
  for (const auto& part : parts) path /= part;
  return path;
}

std::string basename(const PathArgs& args, const std::optional<std::string>& ext) {
  auto name = fs::path(args.path).filename().string();
  // "notes.txt" with ".txt" gives "notes"; a name equal to the extension, such as ".txt", stays
  // whole so the answer is not emptied.
  if (ext && name.ends_with(*ext) && name != *ext) name.resize(name.size() - ext->size());
  return name;
}

}  // namespace

template <>
struct Decoder<PathsArgs> {
  static PathsArgs decode(const Json& value) {
    return {RecordReader(value, "PathsArgs").required<std::vector<std::string>>("paths")};
  }
};
template <>
struct Decoder<DirectoryArgs> {
  static DirectoryArgs decode(const Json& value) {
    return {RecordReader(value, "DirectoryArgs").required<std::string>("directory")};
  }
};

std::shared_ptr<Plugin> make_path_plugin() {
  return std::make_shared<plugins::TablePlugin>("path", [](App& app) {
    // Copied into the handler, which therefore needs no reference to the app later.
    const AppPaths folders = app.paths();
    return std::vector<plugins::Command>{
        plugins::command(
            "resolve_directory", Runs::main_thread,
            [folders](const DirectoryArgs& args) {
              return resolve_directory(folders, args.directory);
            },
            plugins::record_args<DirectoryArgs>()),
        plugins::command(
            "join", Runs::main_thread,
            [](const PathsArgs& args) { return Answer(joined(args.paths).string()); },
            plugins::record_args<PathsArgs>()),
        plugins::command(
            "resolve", Runs::main_thread,
            [](const PathsArgs& args) {
              // A relative result is first placed under the current directory, then "." and ".."
              // are folded in the text alone, without following symbolic links: "/a" and "../b"
              // give "/b".
              return Answer(fs::absolute(joined(args.paths)).lexically_normal().string());
            },
            plugins::record_args<PathsArgs>()),
        plugins::command(
            "normalize", Runs::main_thread,
            [](const PathArgs& args) {
              // "a/.." gives "." rather than an empty text.
              return Answer(fs::path(args.path).lexically_normal().string());
            },
            plugins::record_args<PathArgs>()),
        plugins::command(
            "dirname", Runs::main_thread,
            [](const PathArgs& args) { return Answer(fs::path(args.path).parent_path().string()); },
            plugins::record_args<PathArgs>()),
        plugins::command(
            "basename", Runs::main_thread,
            [](const Json& args) {
              const auto path = decode<PathArgs>(args);
              const auto ext = RecordReader(args, "BasenameArgs").optional<std::string>("ext");
              return Answer(basename(path, ext));
            },
            plugins::record_args<Json>()),
        plugins::command(
            "extname", Runs::main_thread,
            [](const PathArgs& args) {
              const auto extension = fs::path(args.path).extension().string();
              // extension() keeps the dot: "a.tar.gz" gives ".gz", then "gz". The empty case stays
              // apart because substr(1) throws on an empty string.
              return Answer(extension.empty() ? extension : extension.substr(1));
            },
            plugins::record_args<PathArgs>()),
        plugins::command(
            "is_absolute", Runs::main_thread,
            [](const PathArgs& args) { return Answer(fs::path(args.path).is_absolute()); },
            plugins::record_args<PathArgs>()),
    };
  });
}

}  // namespace shell

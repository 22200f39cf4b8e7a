/*
 * Makes and removes the temporary folders of a chunked export and joins finished chunks into one
 * video with FFmpeg. prepare_chunk_dir creates a folder and hands out the paths the chunks are to
 * be written to, in order. concat_chunks takes such paths, writes them to a list file in a work
 * folder of its own and moves the joined result to the output path. cleanup_chunk_dir deletes a
 * chunk folder, but goes through validate_chunk_dir first because the path comes from its caller.
 */
#include "export/chunks.hpp"

#include <cstdio>

#include "export/export_output.hpp"
#include "export/ffmpeg_progress.hpp"
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/media_input.hpp"
#include "platform/child_process.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_temp.hpp"

namespace velmiran {
namespace {

constexpr std::size_t concat_tail_lines = 20;
// Far above what a band strip of the longest film is cut into, and a small answer still.
constexpr std::uint32_t max_chunks = 10'000;

Result<std::filesystem::path> new_work_folder(std::string_view stem) {
  auto root = platform::private_temp_dir();
  if (!root.ok()) {
    return "Création du dossier temp impossible: " + root.error().value.get<std::string>();
  }
  auto folder = platform::create_unique_dir(
      root.value(), std::string(stem) + std::to_string(platform::unix_millis_now()));
  if (!folder.ok()) {
    return "Création du dossier temp impossible: " + folder.error().value.get<std::string>();
  }
  return folder.value();
}

std::string chunk_name(std::uint32_t index) {
  char name[32];
  // Three digits are a minimum, not a limit: index 7 gives chunk_007.mp4 and index 1000 gives
  // chunk_1000.mp4. Past 999 the names no longer sort in chunk order, so the order of the paths
  // vector is what counts.
  std::snprintf(name, sizeof name, "chunk_%03u.mp4", index);
  return name;
}

}  // namespace

shell::Json encode(const ChunkDir& chunks) {
  return shell::Json{{"dir", chunks.dir}, {"paths", chunks.paths}};
}

Result<ChunkDir> prepare_chunk_dir(std::uint32_t chunk_count) {
  if (chunk_count == 0) return "chunk_count doit être > 0";
  if (chunk_count > max_chunks) {
    return "Trop de morceaux demandés : " + std::to_string(chunk_count) + " (au plus " +
           std::to_string(max_chunks) + ")";
  }
  auto folder = new_work_folder("velmiran-chunks-");
  if (!folder.ok()) return folder.error();
  ChunkDir chunks{folder.value().string(), {}};
  chunks.paths.reserve(chunk_count);
  for (std::uint32_t i = 0; i < chunk_count; ++i) {
    chunks.paths.push_back((folder.value() / chunk_name(i)).string());
  }
  return chunks;
}

Result<std::optional<std::filesystem::path>> validate_chunk_dir(
    const std::string& dir, const std::filesystem::path& temp_root) {
  std::error_code error;
  const auto folder = std::filesystem::canonical(dir, error);
  // A missing folder is answered before the root is looked at, which lets a repeated cleanup
  // succeed.
  if (error == std::errc::no_such_file_or_directory) return std::optional<std::filesystem::path>();
  if (error) return "canonicalize: " + error.message();
  const auto root = std::filesystem::canonical(temp_root, error);
  if (error) return "canonicalize temp: " + error.message();
  const auto name = folder.filename().string();
  const bool named =
      name.rfind("velmiran-chunks-", 0) == 0 || name.rfind("velmiran-share-", 0) == 0;
  // Both sides are canonical, so symbolic links and ".." are resolved before the comparison. A
  // folder one level deeper, such as velmiran-chunks-1/sub, fails it because its parent is not the
  // root.
  if (named && folder.parent_path() == root && std::filesystem::is_directory(folder, error)) {
    return std::optional<std::filesystem::path>(folder);
  }
  return "Chemin refusé : " + dir;
}

Result<Nothing> cleanup_chunk_dir(const std::string& dir) {
  if (dir.empty()) return Nothing{};
  auto root = platform::private_temp_dir();
  if (!root.ok()) return "canonicalize temp: " + root.error().value.get<std::string>();
  auto folder = validate_chunk_dir(dir, root.value());
  if (!folder.ok()) return folder.error();
  if (!folder.value()) return Nothing{};
  std::error_code error;
  // Deletes the canonical path that was checked, not the string received.
  std::filesystem::remove_all(*folder.value(), error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return "Suppression du dossier temp impossible: " + error.message();
  }
  return Nothing{};
}

std::string concat_list(const std::vector<std::string>& chunk_paths) {
  std::string list;
  for (const auto& path : chunk_paths) {
    list += "file '";
    for (const char c : path) {
      if (c == '\'') {
        // Closes the quoted part, adds an escaped quote and opens a new quoted part: l'a.mp4
        // becomes 'l'\''a.mp4'.
        list += "'\\''";
      } else {
        list += c;
      }
    }
    list += "'\n";
  }
  return list;
}

Result<Nothing> concat_chunks(const std::vector<std::string>& chunk_paths,
                              const std::string& output_path, const std::filesystem::path& ffmpeg) {
  for (const auto& path : chunk_paths) {
    // A line break would start a directive of its own in the list.
    if (path.find_first_of("\r\n") != std::string::npos)
      return "Chemin de morceau invalide : " + path;
    if (auto local = check_local_media(path); !local.ok()) return local.error();
  }
  auto output = create_export_temp_file(ExportKind::video, ".mp4");
  if (!output.ok()) return output.error();
  auto folder = new_work_folder("velmiran-concat-");
  if (!folder.ok()) return folder.error();
  const auto list = folder.value() / "chunks.txt";
  auto written = replace_file_contents(list, concat_list(chunk_paths));
  if (!written.ok()) {
    platform::remove_tree_quietly(folder.value());
    return "Écriture " + list.string() + " impossible: " + written.error().value.get<std::string>();
  }
  std::string spawn_error;
  // The list holds the chunk paths as given, and "-safe 0" makes the demuxer accept absolute ones.
  // With "-c copy" nothing is re-encoded, so the chunks must share the same codec settings.
  const auto run =
      platform::run_to_end({ffmpeg.string(), "-y", "-hide_banner", "-loglevel", "error", "-f",
                            "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-movflags",
                            "+faststart", output.value().path().string()},
                           std::chrono::milliseconds(0), spawn_error);
  // The list is needed only while FFmpeg runs; removing its folder before looking at the outcome
  // covers failure and success alike.
  platform::remove_tree_quietly(folder.value());
  // Checked before the exit code, which means nothing if the process never started.
  if (!spawn_error.empty()) return "Lancement ffmpeg concat impossible: " + spawn_error;
  const int code = exit_status_code(run.exit);
  if (code != 0) {
    return "FFmpeg concat a échoué (code " + std::to_string(code) + ")\n--- stderr ---\n" +
           last_lines(run.stderr_text, concat_tail_lines);
  }
  // The persist step takes a cancel flag, and this join offers no way to cancel.
  const std::atomic<bool> never_cancelled{false};
  return persist_export_output(std::move(output.value()), output_path, never_cancelled);
}

}  // namespace velmiran

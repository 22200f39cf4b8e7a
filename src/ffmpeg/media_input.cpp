/*
 * Vets a local media path, then turns it into the "file:" name handed to FFmpeg. The check rests
 * on the path's text first and on the file system second, and a refusal is returned before a name
 * is built.
 */
#include "ffmpeg/media_input.hpp"

#include "platform/french_system_error.hpp"
#include "platform/user_paths.hpp"
#include "shell/files.hpp"

namespace velmiran {

std::string ffmpeg_file_input(const std::filesystem::path& path) {
  return "file:" + path.string();
}

Result<Nothing> check_local_media(const std::filesystem::path& path) {
  const auto text = path.string();
  if (!platform::is_absolute_user_path(text)) {
    return CommandError("Chemin de média invalide (un chemin absolu est attendu) : " + text);
  }
  // Errors fall into three groups: none or missing passes, a wrong file type gets its own message,
  // and the rest, such as denied access, carry the system's text.
  const auto error = shell::check_regular_file(path);
  // A missing file is left to the tool, whose own words the callers report.
  if (!error || error == std::errc::no_such_file_or_directory) return Nothing{};
  if (error == std::errc::is_a_directory || error == shell::not_regular_file_error()) {
    return CommandError("Ce média n'est pas un fichier ordinaire : " + text);
  }
  return CommandError("Fichier média illisible : " + text + " (" +
                      platform::french_system_error(error) + ")");
}

Result<std::string> local_media_input(const std::filesystem::path& path) {
  if (auto local = check_local_media(path); !local.ok()) return local.error();
  return ffmpeg_file_input(path);
}

}  // namespace velmiran

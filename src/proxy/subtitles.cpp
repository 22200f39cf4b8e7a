/*
 * Pulls one subtitle track out of a media file by letting FFmpeg write it to a temporary folder
 * and reading the result back as UTF-8 text. The command checks that the source exists and is
 * local and finds FFmpeg; the extraction then picks the output format, creates the folder, runs
 * the tool and loads the file. The folder object lives until the function returns, so the text is
 * read before the destructor deletes it, and error paths clean up in the same way.
 */
#include "proxy/subtitles.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "ffmpeg/media_input.hpp"
#include "ffmpeg/tool_run.hpp"
#include "log/utf8.hpp"

namespace velmiran {
namespace {

// A folder only this user can enter, made by mkdtemp: no other local user can plant a link
// where FFmpeg's "-y" would follow it. Removed with its content when the owner goes.
class PrivateFolder {
 public:
  static std::optional<PrivateFolder> make(std::string& error) {
    auto pattern = (std::filesystem::temp_directory_path() / "velmiran_sub_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so afterwards the string holds the real
    // folder name.
    if (!::mkdtemp(pattern.data())) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    return PrivateFolder(pattern);
  }
  // Empties the source, whose destructor would otherwise delete the folder the new owner still
  // uses. This happens as soon as make wraps its result in the optional.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

std::uint64_t unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which is answered as 0 and not wrapped to a
  // huge number.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// The file's whole text; nothing, with the system's reason in `error`, when it cannot be read
// or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string text(std::istreambuf_iterator<char>(in), {});
  // Opening may succeed and reading still fail; without this check a cut-off text would pass as
  // the whole track.
  if (in.bad()) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!log::is_valid_utf8(text)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return text;
}

}  // namespace

SubtitleOutput subtitle_output_for(std::string_view codec) {
  // The comparison is case-sensitive, so "ASS" would take the SubRip branch.
  if (codec == "ass" || codec == "ssa") return {"ass", "copy"};
  return {"srt", "srt"};
}

Result<std::string> extract_subtitle_track(const std::filesystem::path& ffmpeg,
                                           const std::string& source_path,
                                           std::uint32_t subtitle_index, std::string_view codec,
                                           std::chrono::milliseconds time_limit) {
  const auto output = subtitle_output_for(codec);
  std::string error;
  const auto folder = PrivateFolder::make(error);
  if (!folder) return CommandError("Dossier temporaire impossible à créer : " + error);
  // Index 2 at second 1700000000 with SubRip output gives "velmiran_sub_1700000000_2.srt". FFmpeg
  // chooses the container from this extension, so it must agree with the codec argument.
  const auto file =
      folder->path() / ("velmiran_sub_" + std::to_string(unix_seconds()) + "_" +
                        std::to_string(subtitle_index) + "." + std::string(output.extension));
  const auto run =
      platform::run_to_end({ffmpeg.string(), "-y", "-i", ffmpeg_file_input(source_path), "-map",
                            "0:s:" + std::to_string(subtitle_index), "-c:s",
                            std::string(output.codec_argument), file.string()},
                           time_limit, error);
  // The string is still empty after the folder was made, so text in it here can only come from the
  // failed start of FFmpeg.
  if (!error.empty()) return CommandError("ffmpeg spawn : " + error);
  if (!succeeded(run)) {
    return CommandError("Extraction de la piste de sous-titres échouée : " +
                        failure_cause(run, time_limit));
  }
  auto text = read_text(file, error);
  if (!text) return CommandError("Lecture du fichier extrait impossible : " + error);
  return std::move(*text);
}

Result<std::string> proxy_extract_subtitle_track(FfmpegState& ffmpeg,
                                                 const std::string& source_path,
                                                 std::uint32_t subtitle_index,
                                                 const std::string& codec) {
  struct stat info {};
  if (::stat(source_path.c_str(), &info) != 0) {
    return CommandError("Fichier source introuvable : " + source_path);
  }
  if (auto local = check_local_media(source_path); !local.ok()) return local.error();
  auto executable = ffmpeg_path(ffmpeg);
  if (!executable.ok()) return executable.error();
  return extract_subtitle_track(executable.value(), source_path, subtitle_index, codec);
}

}  // namespace velmiran

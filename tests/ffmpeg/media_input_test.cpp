/*
 * Checks the gate between a path sent by the page and FFmpeg's command line. The first function
 * accepts a path or answers with a message in French, and the second writes a path behind "file:"
 * so that FFmpeg cannot take it for another protocol. Real files, a link and a FIFO in a fresh
 * folder serve as input.
 */
#include "ffmpeg/media_input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::temporary_home;

std::string refusal(const fs::path& path) {
  const auto checked = velmiran::check_local_media(path);
  return checked.ok() ? "accepted" : checked.error().value.get<std::string>();
}

// Only an absolute path, of a regular file when it exists, reaches FFmpeg: no option, protocol,
// folder, FIFO or device, whatever the page sends.
TEST(LocalMedia, OnlyAbsolutePathsOfRegularFilesAreAccepted) {
  const auto folder = temporary_home.fresh_folder("local-media");
  // The name looks like an option, but the absolute path begins with a slash, so it is accepted;
  // the bare "-report" below is not.
  const auto video = folder / "-report.mp4";
  std::ofstream(video) << "x";
  fs::create_symlink(video, folder / "lien.mp4");
  ASSERT_EQ(::mkfifo((folder / "fifo.mp4").c_str(), 0600), 0);
  const auto invalid = "Chemin de média invalide (un chemin absolu est attendu) : ";
  // The link is judged by its target. A missing file passes, but a path that goes through a
  // regular file as if it were a folder is refused with the system's reason.
  const std::pair<fs::path, std::string> cases[] = {
      {video, "accepted"},
      {folder / "lien.mp4", "accepted"},
      {"-report", invalid + std::string("-report")},
      {"http://127.0.0.1:9/x", invalid + std::string("http://127.0.0.1:9/x")},
      {"concat:/a|/b", invalid + std::string("concat:/a|/b")},
      {"file:/etc/passwd", invalid + std::string("file:/etc/passwd")},
      {"subfile,,start,0,end,0,,:/etc/passwd",
       invalid + std::string("subfile,,start,0,end,0,,:/etc/passwd")},
      {"", invalid},
      {folder / "absent.mp4", "accepted"},  // the tool names a missing file itself
      {folder, "Ce média n'est pas un fichier ordinaire : " + folder.string()},
      {folder / "fifo.mp4",
       "Ce média n'est pas un fichier ordinaire : " + (folder / "fifo.mp4").string()},
      {"/dev/zero", "Ce média n'est pas un fichier ordinaire : /dev/zero"},
      {video / "x.mp4", "Fichier média illisible : " + (video / "x.mp4").string() +
                            " (Un élément du chemin n'est pas un dossier)"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(refusal(path), expected) << path;
}

TEST(LocalMedia, TheFileProtocolIsNamed) {
  // Spaces and accents stay as they are, with no percent encoding.
  EXPECT_EQ(velmiran::ffmpeg_file_input("/m/-report é.mp4"), "file:/m/-report é.mp4");
}

}  // namespace

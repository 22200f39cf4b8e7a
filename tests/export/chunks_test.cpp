// Chunk folders and the join of a chunked export.

#include "export/chunks.hpp"

#include <gtest/gtest.h>

#include "export/export_test_support.hpp"
#include "export/video_render.hpp"

namespace velmiran {
namespace {

using export_test::MarkerExport;

// Adds nothing to its base, which supplies the tmp_ folder, the source_ video and the
// ffmpeg_state_ used by the tests below.
class ChunksTest : public export_test::PrivateTempTest {};

TEST_F(ChunksTest, FoldersAreNamedAndCheckedBeforeRemoval) {
  // Zero is refused with an error instead of giving an empty folder.
  EXPECT_EQ(prepare_chunk_dir(0).error().value, "chunk_count doit être > 0");
  auto one = prepare_chunk_dir(1);
  ASSERT_TRUE(one.ok());
  // Indices start at 0 and are padded to at least three digits. The width is a minimum: the last
  // of 1001 chunks has index 1000 and keeps its four digits.
  EXPECT_EQ(std::filesystem::path(one.value().paths.at(0)).filename(), "chunk_000.mp4");
  EXPECT_TRUE(std::filesystem::is_empty(one.value().dir));
  auto many = prepare_chunk_dir(1001);
  EXPECT_EQ(std::filesystem::path(many.value().paths.back()).filename(), "chunk_1000.mp4");
  EXPECT_NE(one.value().dir, prepare_chunk_dir(1).value().dir);  // same millisecond, own folder
  // The bound is inclusive: 10000 is accepted two checks below, while a larger count is refused
  // with the asked number in the message.
  EXPECT_EQ(prepare_chunk_dir(3'000'000).error().value,
            "Trop de morceaux demandés : 3000000 (au plus 10000)");
  EXPECT_EQ(prepare_chunk_dir(10'000).value().paths.size(), 10'000u);

  // Chunk folders sit directly under this root. The entries made here each meet only part of what
  // a removable folder needs, except velmiran-share-p-1, which is removed further down.
  const auto root = platform::private_temp_dir().value();
  std::filesystem::create_directories(root / "sub" / "velmiran-chunks-1");
  std::filesystem::create_directory(root / "velmiran-other-1");
  std::ofstream(root / "velmiran-chunks-file") << "x";
  std::filesystem::create_directory(root / "velmiran-share-p-1");
  // In order: the root itself, a well-named folder one level too deep, a direct child with another
  // prefix, a plain file with the right prefix, a path whose dots lead back to the root, and the
  // test's own folder. The dotted path starts with an accepted name, so a check of the text alone
  // would let it remove the whole root.
  for (const auto& refused :
       {root.string(), (root / "sub" / "velmiran-chunks-1").string(),
        (root / "velmiran-other-1").string(), (root / "velmiran-chunks-file").string(),
        (root / "velmiran-share-p-1" / ".." / ".." / std::filesystem::path(root).filename())
            .string(),
        tmp_.path().string()}) {
    EXPECT_EQ(cleanup_chunk_dir(refused).error().value, "Chemin refusé : " + refused);
  }
  EXPECT_TRUE(cleanup_chunk_dir("").ok());
  // The share prefix is accepted as well as the chunk prefix, so removal is not limited to folders
  // made by prepare_chunk_dir.
  EXPECT_TRUE(cleanup_chunk_dir((root / "velmiran-share-p-1").string()).ok());
  EXPECT_FALSE(std::filesystem::exists(root / "velmiran-share-p-1"));
  // The path is judged by where it leads: sub/.. resolves to the root, so this names the first
  // chunk folder and removes it. It needs the sub folder created above.
  const auto through_dots =
      (root / "sub" / ".." / std::filesystem::path(one.value().dir).filename()).string();
  EXPECT_TRUE(cleanup_chunk_dir(through_dots).ok());
  EXPECT_FALSE(std::filesystem::exists(one.value().dir));
  EXPECT_TRUE(cleanup_chunk_dir(one.value().dir).ok());  // gone: nothing to do
  // A quote cannot be escaped inside single quotes, so the list closes the string, writes an
  // escaped quote and opens it again. Each entry ends with a newline.
  EXPECT_EQ(concat_list({"/tmp/O'Neil/chunk_000.mp4"}), "file '/tmp/O'\\''Neil/chunk_000.mp4'\n");
}

// 10 s at 25 fps in 3 chunks, cut as the page cuts them: on frames 0, 83 and 167 (the
// rounded thirds of 250), so the chunks hold 83, 84 and 83 frames and start at 0, 3.32 and 6.68 s.
TEST_F(ChunksTest, ChunkedExportJoinsWithoutGapsOrRepeats) {
  constexpr std::uint32_t total = 250;
  constexpr std::uint32_t count = 3;
  auto chunks = prepare_chunk_dir(count);
  ASSERT_TRUE(chunks.ok());
  export_test::EventLog log;
  // The same function gives the end of one chunk and the start of the next, so the cuts can
  // neither overlap nor leave a gap. boundary(3) is exactly 250, so the last chunk reaches the
  // end.
  const auto boundary = [](std::uint32_t i) {
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(i) * total / count));
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each chunk is exported with a fresh state, while the event log is shared by all three.
    ExportState state;
    MarkerExport part;
    part.frames = boundary(i + 1) - boundary(i);
    part.in_point = boundary(i) / 25.0;
    // Reads the frame count set above, so it must come after it: 84 frames give 3.36 s.
    part.seconds = *part.frames / 25.0;
    part.marker = 450;
    part.prepare(state, source_, chunks.value().paths[i]);
    ASSERT_TRUE(run_video_export(state, ffmpeg_state_, log.sink()).ok());
  }
  const auto joined = tmp_.path() / "joined.mp4";
  ASSERT_TRUE(
      concat_chunks(chunks.value().paths, joined.string(), export_test::system_ffmpeg).ok());

  std::string error;
  // ffprobe prints the presentation time of each video frame as a bare number on its own line.
  // Blank lines are skipped because std::stod throws on them.
  const auto frames = platform::run_to_end(
      {export_test::system_ffprobe.string(), "-v", "error", "-select_streams", "v:0",
       "-show_entries", "frame=pts_time", "-of", "csv=p=0", joined.string()},
      std::chrono::seconds(60), error);
  std::vector<double> times;
  std::istringstream lines(frames.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::stod(line));
  }
  // The count would show a lost or repeated frame. The spacing of 1/25 s then covers the joins
  // too, such as the step from frame 82 to frame 83.
  ASSERT_EQ(times.size(), total);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_NEAR(times[i] - times[i - 1], 0.04, 0.001) << "frame " << i;
  }
  // Band column 450 belongs to the second chunk: at 4 s, frame 100 of the joined video, it is
  // drawn at 450 − 400 + 320, where a single export would draw it too.
  EXPECT_EQ(export_test::bright_columns(export_test::luma_row(joined, 100, 420)),
            std::vector<int>{370});
  ASSERT_TRUE(cleanup_chunk_dir(chunks.value().dir).ok());

  const auto bad = concat_chunks({(tmp_.path() / "none.mp4").string()},
                                 (tmp_.path() / "x.mp4").string(), export_test::system_ffmpeg);
  // rfind from position 0 tests for a prefix, since the FFmpeg text that follows is not fixed.
  EXPECT_EQ(bad.error().value.get<std::string>().rfind(
                "FFmpeg concat a échoué (code 1)\n--- stderr ---\n", 0),
            0u);
  // Only local chunk files, each on its own line of the list.
  const auto chunk = (tmp_.path() / "none.mp4").string();
  // The first path of each join is well formed but names no file, so an error about the second
  // path's form shows that the form is checked before FFmpeg runs. A line break in a path would
  // start a second entry in the list.
  const struct {
    std::string path;
    std::string error;
  } refused[] = {
      {chunk + "'\nfile 'http://127.0.0.1:9/x.mp4",
       "Chemin de morceau invalide : " + chunk + "'\nfile 'http://127.0.0.1:9/x.mp4"},
      {chunk + "\r", "Chemin de morceau invalide : " + chunk + "\r"},
      {"http://127.0.0.1:9/x.mp4",
       "Chemin de média invalide (un chemin absolu est attendu) : http://127.0.0.1:9/x.mp4"},
      {"chunk_000.mp4", "Chemin de média invalide (un chemin absolu est attendu) : chunk_000.mp4"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(
        concat_chunks({chunk, c.path}, (tmp_.path() / "x.mp4").string(), export_test::system_ffmpeg)
            .error()
            .value,
        c.error);
  }
  // Covers both the join that FFmpeg failed and the refused ones.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "x.mp4"));
  // The chunk folder was removed above, so an entry found here would have been left by a join or
  // an export.
  EXPECT_TRUE(private_entries().empty());
}

}  // namespace
}  // namespace velmiran

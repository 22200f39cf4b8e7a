// Clip extraction, preview frames and clip deletion with the real FFmpeg.

#include "export/video_clip.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "export/export_test_support.hpp"
#include "platform/base64.hpp"

namespace velmiran {
namespace {

// The base class provides the private folder `tmp_`, the source video `source_` and the resolved
// `ffmpeg_state_` that the tests share.
class VideoClipTest : public export_test::PrivateTempTest {
 protected:
  // Only names the folder and does not create it: a test below relies on its absence to show that
  // refusals write nothing.
  std::filesystem::path data() const { return tmp_.path() / "data"; }
  VideoClipArgs clip(const std::string& name, double start, double end) const {
    return {"p1", source_.string(), name, start, end, false};
  }
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(VideoClipTest, ExtractsTheRangeIntoTheClipsFolder) {
  VideoClipState state;
  export_test::EventLog log;
  // `this->` is needed because the local `clip` being declared already hides the method of that
  // name in its own initializer.
  auto clip = run_video_clip_extract(state, data(), ffmpeg_state_, HwAccel::cpu,
                                     this->clip("extrait-1.mp4", 2, 4.5), log.sink());
  ASSERT_TRUE(clip.ok()) << clip.error().value.dump();
  const auto path = data() / "media" / "clips" / "p1" / "extrait-1.mp4";
  ASSERT_EQ(clip.value(), path.string());
  const auto info = export_test::probe(path);
  // The range from 2 to 4.5 s lasts 2.5 s. The margin allows for a clip that ends on a whole frame
  // or audio packet.
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 2.5, 0.1);
  const auto progress = log.named("video-clip-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& event : progress) {
    // Progress is counted from the start of the clip, not of the source, and must not pass the
    // announced total.
    EXPECT_LE(event["processedSec"].get<double>(), 2.5);
    EXPECT_EQ(event["totalSec"], 2.5);
  }
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path(), path);  // no work file left
  }
  // The flag has to come down at the end, or the next extraction would be refused as already
  // running.
  EXPECT_FALSE(state.running.load());
}

TEST_F(VideoClipTest, RefusalsAndFailuresNeverLoseAnExistingFile) {
  VideoClipState state;
  export_test::EventLog log;
  // A name must be a single plain component: empty, ".", either separator, a drive prefix and any
  // ".." are refused. "a..b.mp4" shows that the two dots are refused even inside an otherwise
  // ordinary name.
  for (const auto* name : {"", ".", "a/b.mp4", "a\\b.mp4", "C:clip.mp4", "a..b.mp4"}) {
    EXPECT_EQ(run_video_clip_extract(state, data(), ffmpeg_state_, HwAccel::cpu, clip(name, 0, 1),
                                     log.sink())
                  .error()
                  .value,
              std::string("invalid dest_filename: ") + name);
  }
  auto missing = clip("x.mp4", 0, 1);
  // A folder as the source counts as not found, although the path exists.
  missing.src_path = tmp_.path().string();
  EXPECT_EQ(run_video_clip_extract(state, data(), ffmpeg_state_, HwAccel::cpu, missing, log.sink())
                .error()
                .value,
            "fichier introuvable: " + tmp_.path().string());
  // The name and the source are checked before any folder is created.
  EXPECT_FALSE(std::filesystem::exists(data()));

  // A failing FFmpeg (a source it cannot decode) with a clip of that name already there.
  const auto folder = project_clips_dir(data(), "p1").value();
  std::ofstream(folder / "keep.mp4") << "earlier clip";
  auto broken = clip("keep.mp4", 0, 1);
  broken.src_path = (tmp_.path() / "not-a-video.mp4").string();
  std::ofstream(broken.src_path) << "garbage";
  const auto failed =
      run_video_clip_extract(state, data(), ffmpeg_state_, HwAccel::nvenc, broken, log.sink());
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix.
  // What FFmpeg itself prints after it is left open.
  EXPECT_EQ(failed.error().value.get<std::string>().rfind(
                "FFmpeg a échoué (extraction de l'extrait).\n", 0),
            0u);
  EXPECT_EQ(read_all(folder / "keep.mp4"), "earlier clip");
  // The earlier clip is the only entry, so the failed run removed its work file too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A cancel during the run answers null and keeps the earlier file too.
  auto slow = clip("keep.mp4", 0, 20);
  // The extraction blocks until it ends, so it runs on another thread. The lambda holds references
  // to locals of this test, which must outlive the run; `run.get()` below waits for it.
  auto run = std::async(std::launch::async, [&] {
    return run_video_clip_extract(state, data(), ffmpeg_state_, HwAccel::cpu, slow, log.sink());
  });
  // Waits for the running flag and a progress event, so that the second start and the cancel come
  // while an extraction is under way.
  while (!state.running.load() || log.named("video-clip-progress").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The second call is refused at once and must leave the first one running with its flags
  // untouched.
  EXPECT_EQ(run_video_clip_extract(state, data(), ffmpeg_state_, HwAccel::cpu, slow, log.sink())
                .error()
                .value,
            "Une extraction d'extrait est déjà en cours");
  state.cancel->store(true);
  auto cancelled = run.get();
  ASSERT_TRUE(cancelled.ok());
  // A cancel is not an error: the result is ok and holds no path.
  EXPECT_FALSE(cancelled.value().has_value());
  EXPECT_EQ(read_all(folder / "keep.mp4"), "earlier clip");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(VideoClipTest, ArgumentsFollowTheFamilyAndTheRange) {
  const auto args =
      clip_ffmpeg_args({"p", "/v.mp4", "c.mp4", -3, 1.23456, true}, HwAccel::nvenc, "/o.mp4");
  const std::vector<std::string> expected = {"-y",
                                             "-nostdin",
                                             "-hide_banner",
                                             "-i",
                                             "file:/v.mp4",
                                             "-ss",
                                             "0.000",
                                             "-t",
                                             "1.235",
                                             "-map",
                                             "0:v:0",
                                             "-map",
                                             "0:a?",
                                             "-c:v",
                                             "libx265",
                                             "-preset",
                                             "medium",
                                             "-crf",
                                             "20",
                                             "-pix_fmt",
                                             "yuv420p10le",
                                             "-tag:v",
                                             "hvc1",
                                             "-af",
                                             "aformat=channel_layouts=mono|stereo|5.1|7.1",
                                             "-c:a",
                                             "aac",
                                             "-b:a",
                                             "256k",
                                             "-sn",
                                             "-movflags",
                                             "+faststart",
                                             "-progress",
                                             "pipe:2",
                                             "-nostats",
                                             "/o.mp4"};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(clip_ffmpeg_args({"p", "/v", "c", 5, 2, false}, HwAccel::amf, "o")[8], "0.000");
  // The width of 8 is raised to 16, while -2 lets FFmpeg choose an even height that keeps the
  // proportions. The HDR flag puts the tone mapping ahead of the scaling.
  EXPECT_EQ(preview_frame_args({"/v.mp4", 5, 8}, true)[13],
            "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=smpte2084,"
            "format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt470bg:p=bt709,"
            "format=yuv420p,scale=16:-2:flags=bilinear");
  // The instant is spread over two arguments that add up to the time asked for: here 0.000 and
  // 1.500.
  const auto early = preview_frame_args({"/v.mp4", 1.5, 640}, false);
  EXPECT_EQ(early[5], "0.000");
  EXPECT_EQ(early[9], "1.500");
}

TEST_F(VideoClipTest, PreviewFrameIsAJpegDataUrl) {
  auto frame =
      video_preview_frame(export_test::system_ffmpeg, true, {source_.string(), 5, 320}, false);
  ASSERT_TRUE(frame.ok()) << frame.error().value.dump();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(frame.value().rfind(prefix, 0), 0u);
  auto jpeg = base64_decode(frame.value().substr(prefix.size()));
  ASSERT_TRUE(jpeg.ok());
  // FF D8 is the marker that opens every JPEG file, which shows that the decoded text is a real
  // image.
  EXPECT_EQ(jpeg.value().substr(0, 2), "\xff\xd8");
  // No image can be taken at 25 s, and that comes back as an error, not as a data URL with nothing
  // in it.
  const auto late =
      video_preview_frame(export_test::system_ffmpeg, true, {source_.string(), 25, 320}, false);
  EXPECT_EQ(late.error().value.get<std::string>().rfind("FFmpeg a échoué (image d'aperçu).\n", 0),
            0u);
}

TEST_F(VideoClipTest, DeletionRemovesOnlyClipFiles) {
  const auto folder = project_clips_dir(data(), "p1").value();
  std::ofstream(folder / "a.mp4") << "clip";
  // A folder named like a clip: deletion must go by the kind of entry, not by its extension.
  std::filesystem::create_directory(folder / "sub.mp4");
  EXPECT_EQ(delete_project_clip_file(data(), "p1", "../a.mp4").error().value,
            "invalid filename: ../a.mp4");
  EXPECT_EQ(delete_project_clip_file(data(), "../p1", "a.mp4").error().value,
            "invalid project_id: ../p1");
  // False means that nothing was removed, whether the entry is a folder or absent. An error is
  // kept for names that are refused.
  EXPECT_FALSE(delete_project_clip_file(data(), "p1", "sub.mp4").value());
  EXPECT_FALSE(delete_project_clip_file(data(), "p1", "none.mp4").value());
  // True also shows that the refused "../a.mp4" and "../p1" calls above had left this file in
  // place.
  EXPECT_TRUE(delete_project_clip_file(data(), "p1", "a.mp4").value());
  EXPECT_FALSE(std::filesystem::exists(folder / "a.mp4"));
  // Removes the project's whole folder, including the `sub.mp4` folder that the single deletion
  // left alone.
  EXPECT_TRUE(delete_project_clips(data(), "p1").ok());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace velmiran

/*
 * Exercises project thumbnails from the small text parsers up to the commands, mostly with the
 * system's FFmpeg and real media. A picture in the cache folder has two companions: a .gen marker
 * with the generation and the source video, and a .lock file that records a user's choice.
 * Together with file times and sizes they decide whether a request reuses the picture or renders
 * it again. The tests therefore plant or alter these files, make a request, and look at the answer
 * and at what is left on disk. The fixture empties the app's folders before each test, so no
 * cached picture carries over.
 */
#include "media_cache/thumbnails.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "ffmpeg/tool_run.hpp"
#include "support/app_support.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/media_fixtures.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing_support::MediaFixtures;
using testing_support::system_ffmpeg;
using testing_support::system_ffprobe;

// A file that cannot be opened reads as an empty text, so a comparison fails instead of throwing.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file is closed when the statement ends, so a modification time set afterwards stays.
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// "<width>x<height>" of the picture, as ffprobe reads it.
std::string picture_size(const fs::path& file) {
  std::string error;
  // The csv options drop the section name and put an x between the two numbers, so only the line
  // end has to be trimmed.
  const auto run =
      velmiran::platform::run_to_end({system_ffprobe.string(), "-v", "error", "-show_entries",
                                      "stream=width,height", "-of", "csv=p=0:s=x", file.string()},
                                     10s, error);
  return std::string(velmiran::trim_white_space(run.stdout_text));
}

TEST(ThumbnailMarkers, GenerationMarkerParsing) {
  // The first line holds the generation and the second the video; a third line is ignored. A
  // number that is negative, unreadable or too large for 32 bits gives 0, while a leading plus is
  // accepted. White space around both lines is trimmed, Unicode spaces included, and a blank
  // second line means no video.
  const struct {
    const char* text;
    std::uint32_t generation;
    const char* video;  // nullptr: none
  } cases[] = {
      {"4", 4, nullptr},
      {"4\n/films/a.mp4", 4, "/films/a.mp4"},
      {"4\r\n/films/a.mp4\r\n", 4, "/films/a.mp4"},
      {"4\n/films/a.mp4\n", 4, "/films/a.mp4"},
      {"  4  \n", 4, nullptr},
      {"+4", 4, nullptr},
      {"5\n/v", 5, "/v"},
      {"3\n/v", 3, "/v"},
      {"four", 0, nullptr},
      {"-4", 0, nullptr},
      {"", 0, nullptr},
      {"4\n   \nthird line", 4, nullptr},
      {"99999999999", 0, nullptr},
      {"\u00a04\u3000\n\u2003/films/b.mp4\u0085", 4, "/films/b.mp4"},
  };
  for (const auto& c : cases) {
    const auto gen = velmiran::parse_thumbnail_gen(c.text);
    EXPECT_EQ(gen.generation, c.generation) << c.text;
    // The null case is tested first because a string must not be built from a null pointer.
    EXPECT_EQ(gen.video_path, c.video ? std::optional<std::string>(c.video) : std::nullopt)
        << c.text;
  }
}

TEST(ThumbnailMarkers, LockParsingAndWriting) {
  // The prefix must stand at the very start and in lower case, so a leading space or a capital
  // makes the lock a plain one. After the prefix, white space and a plus sign are tolerated. An
  // unusable number still gives a frame lock, only without a time.
  const struct {
    const char* text;
    bool frame;
    std::optional<double> time;
  } cases[] = {
      {"frame:12.5", true, 12.5},
      {"frame: 12.5 \n", true, 12.5},
      {"frame:", true, std::nullopt},
      {"frame:abc", true, std::nullopt},
      {"frame:+12.5", true, 12.5},
      {"frame:\u00a012.5\u2028", true, 12.5},
      {" frame:12.5", false, std::nullopt},
      {"Frame:12.5", false, std::nullopt},
      {"custom", false, std::nullopt},
      {"cloud", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto lock = velmiran::parse_thumbnail_lock(c.text);
    EXPECT_EQ(lock.frame, c.frame) << c.text;
    EXPECT_EQ(lock.time, c.time) << c.text;
  }
  // Times are written with as few digits as needed and without an exponent: 12 has no decimal
  // point, and 1e-7 is spelled out in full.
  const struct {
    double time;
    const char* text;
  } written[] = {{12, "frame:12"},          {12.5, "frame:12.5"},   {0.1, "frame:0.1"},
                 {1e-7, "frame:0.0000001"}, {-3.25, "frame:-3.25"}, {0, "frame:0"}};
  for (const auto& w : written) EXPECT_EQ(velmiran::frame_lock_text(w.time), w.text);
}

TEST(ThumbnailRendering, SeeksCandidatesAndBannerDurations) {
  // The seek is split in two: up to two seconds before the wanted time ahead of the input, the
  // rest after it. For 10 that is 8 and 2; for 1.5 the first part stops at 0 and the second
  // carries all of it. In FFmpeg the first kind jumps quickly and the second decodes up to the
  // point.
  const struct {
    double time;
    const char* before;
    const char* after;
  } seeks[] = {{1.5, "0.000", "1.500"},
               {10, "8.000", "2.000"},
               {0, "0.000", "0.000"},
               {std::nan(""), "0.000", "nan"}};
  for (const auto& s : seeks) {
    const auto seek = velmiran::thumbnail_seek(s.time);
    EXPECT_EQ(seek.before_input, s.before) << s.time;
    if (!std::isnan(s.time)) {
      EXPECT_EQ(seek.after_input, s.after) << s.time;
    }
  }

  // The times are 10, 30, 50 and 75 percent of the duration, at least 1 second and at most 30,
  // 180, 600 and 1200. Thus 20 seconds give 2, 6, 10 and 15, and 7200 reaches all four caps. A
  // duration that is zero, negative or not a number falls back to fixed times.
  const struct {
    double duration;
    std::vector<double> times;
  } candidates[] = {{20, {2, 6, 10, 15}}, {0.5, {1, 1, 1, 1}},   {7200, {30, 180, 600, 1200}},
                    {0, {5, 10, 30, 60}}, {-1, {5, 10, 30, 60}}, {std::nan(""), {5, 10, 30, 60}}};
  for (const auto& c : candidates) {
    EXPECT_EQ(velmiran::auto_thumbnail_times(c.duration), c.times) << c.duration;
  }

  // One hour, two minutes and 3.45 seconds make 3600 + 120 + 3.45 = 3723.45. An N/A entry does not
  // end the search, since a later readable one is used, and hours of three digits are not
  // accepted.
  const struct {
    const char* banner;
    std::optional<double> seconds;
  } banners[] = {
      {"  Duration: 01:02:03.45, start: 0", 3723.45},     {"Duration: 00:00:07.5, bitrate", 7.5},
      {"Duration: N/A, bitrate: N/A", std::nullopt},      {"Duration: 100:00:00.00", std::nullopt},
      {"Duration: N/A\n  Duration: 00:00:02.125", 2.125}, {"no banner", std::nullopt},
  };
  for (const auto& b : banners) {
    const auto seconds = velmiran::parse_banner_duration(b.banner);
    // Stopping here on a mismatch keeps the expected value below from being read when there is
    // none.
    ASSERT_EQ(seconds.has_value(), b.seconds.has_value()) << b.banner;
    if (seconds) {
      EXPECT_NEAR(*seconds, *b.seconds, 1e-9) << b.banner;
    }
  }
  EXPECT_NEAR(*velmiran::ffmpeg_duration_sec(system_ffmpeg, MediaFixtures::get("black_12s.mp4")),
              12.0, 0.01);

  // The frames divide the duration evenly without touching either end: 5 frames of 60 seconds lie
  // 60 / 6 = 10 apart. A count of 0 is treated as 1, so 90 gives 45. Without a duration the times
  // start at 5 and go up by 10.
  const struct {
    std::uint32_t count;
    double duration;
    std::vector<double> times;
  } frames[] = {{5, 60, {10, 20, 30, 40, 50}}, {1, 100, {50}}, {0, 90, {45}}, {3, 0, {5, 15, 25}}};
  for (const auto& f : frames) {
    EXPECT_EQ(velmiran::candidate_frame_times(f.count, f.duration), f.times) << f.count;
  }
}

TEST(ThumbnailRendering, RunnerFailuresAndTimeLimit) {
  const auto out = testing_support::temporary_home.fresh_folder("runner");
  const auto failing = out / "fail.sh";
  // FFmpeg's words trimmed of white space; none when they are not UTF-8 text.
  const struct {
    // The doubled backslashes leave the escapes for the shell's printf, which turns the octal
    // numbers into bytes. 302 240 is a no-break space and 342 200 203 an em space, both trimmed;
    // 377 never occurs in UTF-8, so the whole text is dropped and only the prefix stays.
    const char* printed;  // printf format, on standard error
    const char* failure;
  } failures[] = {{"\\n\\n  disque plein  \\n\\n", "ffmpeg failed: disque plein"},
                  {"\\n\\302\\240vid\\303\\251o illisible\\342\\200\\203\\n",
                   "ffmpeg failed: vid\u00e9o illisible"},
                  {"fichier \\377 illisible\\n", "ffmpeg failed: "}};
  for (const auto& f : failures) {
    write_file(failing, std::string("#!/bin/sh\nprintf '") + f.printed + "' >&2\nexit 1\n");
    // A newly written file is not executable, and without this the run would fail at the start
    // instead of with the script's message.
    fs::permissions(failing, fs::perms::owner_all);
    EXPECT_EQ(velmiran::run_ffmpeg_capture({failing.string()}).error().value, f.failure)
        << f.printed;
  }

  testing_support::FakeFfmpeg hang("hang");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(velmiran::run_ffmpeg_capture({hang.ffmpeg().string()}, 300ms).error().value, "timeout");
  // The generous bound allows for a slow machine and still shows that the call does not wait for
  // the hanging program.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A program that cannot be started is told apart from one that fails by its prefix; the words
  // after it are left open.
  EXPECT_TRUE(velmiran::run_ffmpeg_capture({(out / "missing").string()})
                  .error()
                  .value.get<std::string>()
                  .starts_with("ffmpeg spawn: "));
}

class Thumbnails : public ::testing::Test {
 protected:
  Thumbnails() {
    testing_support::clear_app_folders(app_);
    // The true here says that this FFmpeg has the zscale filter, which HDR frames depend on.
    velmiran::ffmpeg_state_set(
        ffmpeg_, {system_ffmpeg, system_ffprobe, "5.1.9", true, velmiran::FfmpegSource::system});
  }

  // The expected paths are built by hand here, so the tests do not rely on the path functions they
  // check.
  fs::path dir() const { return app_.paths().cache / "thumbnails"; }
  fs::path thumb(const std::string& id) const { return dir() / (id + ".jpg"); }
  fs::path gen(const std::string& id) const { return dir() / (id + ".gen"); }
  fs::path lock(const std::string& id) const { return dir() / (id + ".lock"); }

  // With cached_only set, a request may answer from the cache but must not render.
  velmiran::Result<std::string> get(const std::string& video, const std::string& id,
                                    bool cached_only = false) {
    return velmiran::get_or_generate_thumbnail(app_, ffmpeg_, video, id, cached_only);
  }

  shell::App app_{testing_support::embedded_context(), {}};
  velmiran::FfmpegState ffmpeg_;
  const std::string pictures = MediaFixtures::get("pictures_20s.mp4").string();
};

TEST_F(Thumbnails, InvalidIdsAreRefusedBeforeAnyFolder) {
  // An id becomes part of a file name, so an empty one, path separators, a colon and two dots in a
  // row are refused.
  for (const auto* id : {"", "a/b", "a\\b", "c:d", "x..y"}) {
    const std::string refused = std::string("invalid project_id: ") + id;
    // The four path functions share one signature, so a single loop can check them all.
    for (const auto& path : {velmiran::thumbnail_path, velmiran::thumbnail_gen_path,
                             velmiran::thumbnail_lock_path, velmiran::thumbnail_frames_dir}) {
      EXPECT_EQ(path(app_, id).error().value, refused);
    }
    EXPECT_EQ(get(pictures, id).error().value, refused);
    EXPECT_EQ(velmiran::delete_thumbnail(app_, id).error().value, refused);
    EXPECT_EQ(velmiran::clear_project_thumbnail_lock(app_, id).error().value, refused);
    EXPECT_EQ(
        velmiran::set_project_thumbnail_from_frame(app_, ffmpeg_, pictures, id, 1).error().value,
        refused);
  }
  // None of the refused calls may have created the thumbnail folder.
  EXPECT_FALSE(fs::exists(dir()));
  // The video is looked at first.
  EXPECT_EQ(velmiran::extract_video_frames(app_, ffmpeg_, "/nowhere.mp4", "a/b", 1).error().value,
            "video file not found");

  // Asking for the path of a valid id creates the folder but not the picture.
  EXPECT_EQ(velmiran::thumbnail_path(app_, "p").value(), thumb("p"));
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_FALSE(fs::exists(thumb("p")));
}

TEST_F(Thumbnails, ValidityThreshold) {
  const auto folder = testing_support::temporary_home.fresh_folder("validity");
  // The limit is 8192 bytes and is itself accepted; one byte less is not.
  write_file(folder / "small.jpg", std::string(8191, 'x'));
  write_file(folder / "big.jpg", std::string(8192, 'x'));
  EXPECT_FALSE(velmiran::thumbnail_is_valid(folder / "small.jpg"));
  EXPECT_TRUE(velmiran::thumbnail_is_valid(folder / "big.jpg"));
  EXPECT_FALSE(velmiran::thumbnail_is_valid(folder / "absent.jpg"));
}

TEST_F(Thumbnails, GeneratedOnceThenReusedUntilTheVideoChanges) {
  const auto video = testing_support::temporary_home.fresh_folder("thumb-video") / "v.mp4";
  // The test changes the video's modification time, so it works on a copy and leaves the shared
  // fixture alone.
  fs::copy_file(pictures, video);

  auto made = get(video.string(), "p");
  ASSERT_TRUE(made.ok()) << made.error().value;
  EXPECT_EQ(made.value(), thumb("p").string());
  EXPECT_EQ(picture_size(thumb("p")), "480x270");
  EXPECT_TRUE(velmiran::thumbnail_is_valid(thumb("p")));
  EXPECT_EQ(read_file(gen("p")), "4\n" + video.string());
  // Only the picture and its marker: no temporary file left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 2);

  // Reused while nothing changed, also with equal times.
  const auto when = fs::last_write_time(video);
  fs::last_write_time(thumb("p"), when);
  // The appended text shows whether the file was replaced, because a new render would not contain
  // it. Writing it also moves the file's time, which is why the time is set again on the next
  // line.
  write_file(thumb("p"), read_file(thumb("p")) + "mark");
  fs::last_write_time(thumb("p"), when);
  ASSERT_TRUE(get(video.string(), "p").ok());
  EXPECT_TRUE(read_file(thumb("p")).ends_with("mark"));
  EXPECT_TRUE(get(video.string(), "p", true).ok());

  // A video modified after the picture, another recorded video or a stale marker: made again.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"newer video", [&] { fs::last_write_time(video, when + 10s); }},
      {"other video", [&] { write_file(gen("p"), "4\n/other.mp4"); }},
      {"stale marker", [&] { write_file(gen("p"), "3\n" + video.string()); }},
  };
  // Each pass first brings the picture's time level with the video's, so the single change under
  // test is the only reason to render. The video's time is read afresh because the first change
  // moved it forward. A successful render rewrites the marker, which leaves a sound state for the
  // next pass.
  for (const auto& c : changes) {
    write_file(thumb("p"), read_file(thumb("p")) + "mark");
    fs::last_write_time(thumb("p"), fs::last_write_time(video));
    c.change();
    ASSERT_TRUE(get(video.string(), "p").ok()) << c.name;
    EXPECT_FALSE(read_file(thumb("p")).ends_with("mark")) << c.name;
    EXPECT_EQ(read_file(gen("p")), "4\n" + video.string()) << c.name;
  }
}

TEST_F(Thumbnails, ConcurrentRequestsLeaveOneWholePicture) {
  std::vector<std::thread> requests;
  // Starting from errors means that a request which stored no answer would fail the check below.
  std::vector<velmiran::Result<std::string>> answers(4, velmiran::CommandError("none"));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The vector already has its full size and each thread writes only its own element, so no lock
    // is needed. The index is captured by value because the loop goes on changing it.
    requests.emplace_back([this, &answers, i] { answers[i] = get(pictures, "same"); });
  }
  // All threads must have ended before the answers and the folder are read.
  for (auto& request : requests) request.join();
  for (const auto& answer : answers) EXPECT_TRUE(answer.ok());
  EXPECT_EQ(picture_size(thumb("same")), "480x270");
  EXPECT_TRUE(velmiran::thumbnail_is_valid(thumb("same")));
  // The picture and its marker, no temporary picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 2);
}

TEST_F(Thumbnails, CachedOnlyAndMissingVideo) {
  // The video exists here, yet nothing is rendered, since only a cached picture was asked for.
  EXPECT_EQ(get(pictures, "p", true).error().value, "thumbnail not cached");
  EXPECT_EQ(get("", "p").error().value, "video file not found");
  EXPECT_FALSE(fs::exists(thumb("p")));

  fs::create_directories(dir());
  // 5000 bytes are below the 8192 limit, so the picture does not count as cached until a lock
  // stands beside it. The lock's content does not matter for this.
  write_file(thumb("p"), std::string(5000, 'x'));
  EXPECT_EQ(get("", "p", true).error().value, "thumbnail not cached");
  write_file(lock("p"), "anything");
  EXPECT_EQ(get("", "p", true).value(), thumb("p").string());
  fs::remove(lock("p"));
  // A picture without its video is kept whatever it is.
  EXPECT_EQ(get("/nowhere.mp4", "p").value(), thumb("p").string());
  EXPECT_EQ(read_file(thumb("p")), std::string(5000, 'x'));
  // A folder in the picture's place counts as no picture.
  fs::remove(thumb("p"));
  // The path now exists, so a mere existence test would wrongly report a cached picture.
  fs::create_directories(thumb("p"));
  EXPECT_EQ(get(pictures, "p", true).error().value, "thumbnail not cached");
}

TEST_F(Thumbnails, LockedPicturesAreKeptOrRenderedAtTheirFrame) {
  fs::create_directories(dir());
  // These 9000 bytes are no real picture but pass the size limit, so finding them unchanged proves
  // that nothing was rendered.
  const std::string old_picture(9000, 'o');

  // A fixed choice of an old generation: marker brought to 4, picture untouched.
  write_file(thumb("c"), old_picture);
  write_file(lock("c"), "custom");
  EXPECT_EQ(get(pictures, "c").value(), thumb("c").string());
  // The marker holds the generation alone, since a picture chosen by the user comes from no video.
  EXPECT_EQ(read_file(gen("c")), "4");
  EXPECT_EQ(read_file(thumb("c")), old_picture);

  // A frame without a usable time: kept as it is.
  write_file(thumb("f"), old_picture);
  write_file(lock("f"), "frame:abc");
  EXPECT_EQ(get(pictures, "f").value(), thumb("f").string());
  EXPECT_EQ(read_file(thumb("f")), old_picture);
  // No marker is written, so the picture is not recorded as belonging to the current generation.
  EXPECT_FALSE(fs::exists(gen("f")));

  // A frame at a time: rendered there, then current.
  write_file(lock("f"), "frame:12");
  // Without FFmpeg the frame cannot be rendered, and the old picture is returned instead of an
  // error. The next request, which has FFmpeg, still renders it.
  velmiran::FfmpegState unresolved;
  EXPECT_EQ(velmiran::get_or_generate_thumbnail(app_, unresolved, pictures, "f", false).value(),
            thumb("f").string());
  EXPECT_EQ(read_file(thumb("f")), old_picture);
  EXPECT_EQ(get(pictures, "f").value(), thumb("f").string());
  EXPECT_EQ(picture_size(thumb("f")), "480x270");
  EXPECT_EQ(read_file(gen("f")), "4\n" + pictures);

  // Current and locked: answered at once, even for another video.
  write_file(thumb("f"), old_picture);
  // The video does not even exist, which shows that the lock and the current marker settle the
  // answer before the video matters.
  EXPECT_EQ(get("/nowhere.mp4", "f").value(), thumb("f").string());
  EXPECT_EQ(read_file(thumb("f")), old_picture);
}

TEST_F(Thumbnails, AutomaticRenderNeedsFfmpegAndKeepsSmallPictures) {
  velmiran::FfmpegState unresolved;
  // With no earlier picture to fall back on, missing FFmpeg is an error here, unlike for a locked
  // picture.
  EXPECT_EQ(
      velmiran::get_or_generate_thumbnail(app_, unresolved, pictures, "p", false).error().value,
      "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");

  // Black frames stay below 8 KiB at every candidate: the last one is kept.
  auto black = get(MediaFixtures::get("black_12s.mp4").string(), "b");
  ASSERT_TRUE(black.ok()) << black.error().value;
  // Twelve seconds give candidates at 1.2, 3.6, 6 and 9. A request still succeeds when none of
  // them reaches the size limit, because a small picture is better than none.
  EXPECT_FALSE(velmiran::thumbnail_is_valid(thumb("b")));
  EXPECT_GT(fs::file_size(thumb("b")), 0u);

  // Nothing decodable: the last failure is reported and no picture appears.
  auto audio = get(MediaFixtures::get("audio_only.m4a").string(), "a");
  ASSERT_FALSE(audio.ok());
  EXPECT_TRUE(audio.error().value.get<std::string>().starts_with("ffmpeg failed: "))
      << audio.error().value;
  // A failed render must not leave an empty or partial file that a later request could take for a
  // picture.
  EXPECT_FALSE(fs::exists(thumb("a")));
}

TEST_F(Thumbnails, CandidateFrames) {
  auto frames = velmiran::extract_video_frames(app_, ffmpeg_, pictures, "p", 3);
  ASSERT_TRUE(frames.ok()) << frames.error().value;
  ASSERT_EQ(frames.value().size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const auto file = dir() / "frames" / "p" / ("frame-" + std::to_string(k) + ".jpg");
    EXPECT_EQ(frames.value()[k].path, file.string());
    // Three frames of a 20 second video lie 20 / 4 = 5 seconds apart, at 5, 10 and 15.
    EXPECT_DOUBLE_EQ(frames.value()[k].time_sec, 5.0 * (k + 1));
    EXPECT_EQ(picture_size(file), "480x270");
  }
  // The page reads the time under the key timeSec, and a whole number keeps its decimal point in
  // the JSON.
  EXPECT_EQ(velmiran::encode(frames.value()[0]).dump(),
            R"({"path":")" + frames.value()[0].path + R"(","timeSec":5.0})");

  // A smaller request leaves the higher frames on disk; 0 counts as 1.
  for (const std::uint32_t count : {0u, 1u}) {
    auto one = velmiran::extract_video_frames(app_, ffmpeg_, pictures, "p", count);
    ASSERT_TRUE(one.ok()) << count << ": " << one.error().value;
    ASSERT_EQ(one.value().size(), 1u) << count;
    EXPECT_DOUBLE_EQ(one.value()[0].time_sec, 10.0) << count;
  }
  EXPECT_TRUE(fs::exists(dir() / "frames" / "p" / "frame-2.jpg"));

  // No container duration: 5, 15 …, here past the end of the short stream, which is a failure,
  // not a path where no file was written.
  auto past_end = velmiran::extract_video_frames(
      app_, ffmpeg_, MediaFixtures::get("pictures.h264").string(), "r", 2);
  ASSERT_FALSE(past_end.ok());
  EXPECT_EQ(past_end.error().value, "Aucune image n'a pu être extraite à cet instant de la vidéo.");

  // No video stream: the banner's duration, then FFmpeg's failure.
  auto audio = velmiran::extract_video_frames(
      app_, ffmpeg_, MediaFixtures::get("audio_only.m4a").string(), "a", 2);
  ASSERT_FALSE(audio.ok());
  EXPECT_TRUE(audio.error().value.get<std::string>().starts_with("ffmpeg failed: "));

  // The limit is 50 frames, so 51 is the smallest count refused.
  EXPECT_EQ(velmiran::extract_video_frames(app_, ffmpeg_, pictures, "p", 51).error().value,
            "count too large: at most 50 frames");
  velmiran::FfmpegState unresolved;
  EXPECT_EQ(velmiran::extract_video_frames(app_, unresolved, pictures, "p", 1).error().value,
            "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
}

TEST_F(Thumbnails, UserChoicesLockAndClearAndDelete) {
  auto frame = velmiran::set_project_thumbnail_from_frame(app_, ffmpeg_, pictures, "p", 12.5);
  ASSERT_TRUE(frame.ok()) << frame.error().value;
  EXPECT_EQ(frame.value(), thumb("p").string());
  // The lock keeps the chosen time, so the same frame can be rendered again for a later
  // generation.
  EXPECT_EQ(read_file(lock("p")), "frame:12.5");
  EXPECT_EQ(read_file(gen("p")), "4\n" + pictures);

  const auto png = MediaFixtures::get("picture.png").string();
  auto custom = velmiran::set_custom_project_thumbnail(app_, ffmpeg_, "p", png);
  ASSERT_TRUE(custom.ok()) << custom.error().value;
  EXPECT_EQ(read_file(lock("p")), "custom");
  // Choosing an image drops the video's path that the frame choice had put in the marker.
  EXPECT_EQ(read_file(gen("p")), "4");
  EXPECT_EQ(picture_size(thumb("p")), "480x270");

  // Refusals leave the choice as it was.
  const auto folder = testing_support::temporary_home.fresh_folder("not-an-image");
  EXPECT_EQ(
      velmiran::set_custom_project_thumbnail(app_, ffmpeg_, "p", folder.string()).error().value,
      "image file not found");
  // This file exists and gets past the first check, so the refusal comes from FFmpeg failing to
  // decode it.
  write_file(folder / "broken.png", "not a picture");
  auto broken =
      velmiran::set_custom_project_thumbnail(app_, ffmpeg_, "p", (folder / "broken.png").string());
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().value.get<std::string>().starts_with("ffmpeg failed: "));
  EXPECT_EQ(read_file(lock("p")), "custom");
  EXPECT_EQ(velmiran::set_project_thumbnail_from_frame(app_, ffmpeg_, "/nowhere.mp4", "p", 1)
                .error()
                .value,
            "video file not found");
  // A time far past the end writes no picture: a failure, and the choice stays.
  EXPECT_EQ(velmiran::set_project_thumbnail_from_frame(app_, ffmpeg_, pictures, "p", 4294967296.0)
                .error()
                .value,
            "Aucune image n'a pu être extraite à cet instant de la vidéo.");
  EXPECT_EQ(read_file(lock("p")), "custom");

  // An HDR frame without zscale: the marker is left as it was.
  velmiran::FfmpegState no_zscale;
  // The fourth value is false this time, which marks an FFmpeg without zscale.
  velmiran::ffmpeg_state_set(
      no_zscale, {system_ffmpeg, system_ffprobe, "5.1.9", false, velmiran::FfmpegSource::system});
  ASSERT_TRUE(velmiran::set_project_thumbnail_from_frame(
                  app_, no_zscale, MediaFixtures::get("hdr_hevc.mkv").string(), "p", 0.5)
                  .ok());
  EXPECT_EQ(read_file(lock("p")), "frame:0.5");
  // The lock already names the new frame, while the marker still holds the bare generation left by
  // the custom image.
  EXPECT_EQ(read_file(gen("p")), "4");

  // The candidate frames are made so that the next checks can tell clearing, which keeps their
  // folder, from deleting, which removes it.
  ASSERT_TRUE(velmiran::extract_video_frames(app_, ffmpeg_, pictures, "p", 1).ok());
  EXPECT_TRUE(velmiran::clear_project_thumbnail_lock(app_, "p").ok());
  for (const auto& file : {thumb("p"), gen("p"), lock("p")}) EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir() / "frames" / "p"));
  // Clearing again with no files left still succeeds, so callers need not check first.
  EXPECT_TRUE(velmiran::clear_project_thumbnail_lock(app_, "p").ok());

  ASSERT_TRUE(velmiran::set_custom_project_thumbnail(app_, ffmpeg_, "p", png).ok());
  EXPECT_TRUE(velmiran::delete_thumbnail(app_, "p").ok());
  // Deleting also removes the candidate frames that clearing left in place.
  for (const auto& file : {thumb("p"), gen("p"), lock("p"), dir() / "frames" / "p"}) {
    EXPECT_FALSE(fs::exists(file)) << file;
  }
  EXPECT_TRUE(velmiran::delete_thumbnail(app_, "p").ok());
}

TEST(ThumbnailJobs, AJobThatFailsAbnormallyAnswersJoin) {
  // The pool calls this function when a job ends with an exception, so it must be the one
  // registered in the command table.
  ASSERT_EQ(velmiran::media_cache_commands().pool_fault, &velmiran::join_failure);
  // The text of a system_error joins the given word and the system's message, hence the expected
  // value "join: thread: " followed by that message.
  const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread");
  const std::bad_alloc no_memory;
  const struct {
    // A reference to the base class keeps the real exception type, so its own text is reported; a
    // copy would lose it.
    const std::exception& error;
    Json value;
  } cases[] = {
      {no_thread, "join: thread: " +
                      std::make_error_code(std::errc::resource_unavailable_try_again).message()},
      {no_memory, "join: std::bad_alloc"},
  };
  for (const auto& c : cases) {
    const auto outcome = velmiran::join_failure(c.error);
    ASSERT_FALSE(outcome.ok()) << c.value;
    EXPECT_EQ(outcome.error().value, c.value);
  }
}

TEST_F(Thumbnails, CommandsAnswerThroughTheDispatcher) {
  // The empty deleter keeps the app from deleting a state that is a member of the fixture.
  app_.manage(std::shared_ptr<velmiran::FfmpegState>(&ffmpeg_, [](auto*) {}));
  // A null cachedOnly counts as not set, so the picture is rendered although nothing is cached
  // yet.
  testing_support::SentInvoke sent(
      app_, "get_or_generate_thumbnail",
      Json{{"videoPath", pictures}, {"projectId", "d"}, {"cachedOnly", nullptr}});
  const auto answer = sent.wait(false, 30s);
  // No answer within 30 seconds stops the test here, before the missing answer is read.
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, thumb("d").string());

  testing_support::SentInvoke frames(
      app_, "extract_video_frames",
      Json{{"videoPath", pictures}, {"projectId", "d"}, {"count", 1}});
  const auto listed = frames.wait(false, 30s);
  ASSERT_TRUE(listed);
  // Comparing parsed JSON makes the order of the keys irrelevant; the single frame lies at 20 / 2
  // = 10 seconds.
  EXPECT_EQ(listed->value,
            Json::parse(R"([{"path": ")" + (dir() / "frames/d/frame-0.jpg").string() +
                        R"(", "timeSec": 10.0}])"));
}

}  // namespace

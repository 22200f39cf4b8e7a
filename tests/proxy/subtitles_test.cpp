/*
 * Checks the extraction of one subtitle track to text, which ffmpeg writes into a temporary folder
 * that is removed again. A fixture points TMPDIR at a folder of its own, so that tests can look
 * for leftovers after success and failure. Fake ffmpeg programs show the exact arguments and
 * produce a hang, a crash and bad text, while the system's ffmpeg handles real tracks. The derived
 * fixture goes through the app's command, which also checks the source and whether ffmpeg is
 * ready.
 */
#include "proxy/subtitles.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/app_support.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/media_fixtures.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::FakeFfmpeg;
using testing_support::MediaFixtures;
using testing_support::system_ffmpeg;
using testing_support::temporary_home;

constexpr const char* extraction_failed = "Extraction de la piste de sous-titres échouée : ";

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test runs with its own temporary folder (TMPDIR), so that what extractions leave there
// can be seen. The media fixtures are made before it is set.
class Extraction : public ::testing::Test {
 protected:
  // A test that uses another media fixture needs its name in this list, so that the file is made
  // under the former TMPDIR.
  Extraction() {
    for (const auto* name : {"subtitles.mkv", "mov_text.mp4"}) MediaFixtures::get(name);
    // The value is copied into a string because setenv may invalidate what getenv returned.
    const char* previous = getenv("TMPDIR");
    if (previous) previous_tmpdir_ = previous;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests would inherit the folder. A
  // variable that was unset is unset again rather than left empty.
  ~Extraction() override {
    if (previous_tmpdir_) {
      setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // The extraction folders and files present in the temporary folder.
  std::vector<fs::path> leftovers() const {
    // Looks at the top level of the folder and filters by prefix, so unrelated files there do not
    // count.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with("velmiran_sub_")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  const fs::path tmp_ = temporary_home.fresh_folder("tmp");
  std::optional<std::string> previous_tmpdir_;
};

// The names ass and ssa are copied into an .ass file. The other names in the table, ASS in
// capitals included, are converted to srt.
TEST_F(Extraction, CodecDecidesTheOutputAndTheCommandLine) {
  const struct {
    const char* codec;
    const char* extension;
    const char* argument;
  } cases[] = {
      {"ass", "ass", "copy"},   {"ssa", "ass", "copy"},     {"ASS", "srt", "srt"},
      {"subrip", "srt", "srt"}, {"mov_text", "srt", "srt"}, {"webvtt", "srt", "srt"},
      {"", "srt", "srt"},
  };
  for (const auto& c : cases) {
    FakeFfmpeg fake("cpu");
    // The accent and the space in the path check that it reaches ffmpeg unchanged and as one
    // argument.
    auto text = velmiran::extract_subtitle_track(fake.ffmpeg(), "/films/épisode 1.mkv", 3, c.codec);
    ASSERT_TRUE(text.ok()) << c.codec << ": " << text.error().value.dump();
    EXPECT_EQ(text.value(), "1\n00:00:00,000 --> 00:00:01,000\nfausse réplique\n") << c.codec;

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u) << c.codec;
    // Eight fixed arguments and the output path. The count is asserted first because the lines
    // below split off the last element.
    ASSERT_EQ(calls[0].size(), 9u) << c.codec;
    const std::vector<std::string> head(calls[0].begin(), calls[0].end() - 1);
    EXPECT_EQ(head, (std::vector<std::string>{"ffmpeg", "-y", "-i", "file:/films/épisode 1.mkv",
                                              "-map", "0:s:3", "-c:s", c.argument}))
        << c.codec;
    const fs::path output = calls[0].back();
    // The 3 before the extension is the track index passed above.
    EXPECT_TRUE(std::regex_match(output.filename().string(),
                                 std::regex(std::string(R"(velmiran_sub_\d+_3\.)") + c.extension)))
        << output;
    // A private folder of its own: mode 0700, removed afterwards.
    EXPECT_EQ(output.parent_path().parent_path(), tmp_) << c.codec;
    // The folder is gone once the call returns, so its path and mode are those the fake noted in
    // output-dir.txt during its run.
    EXPECT_EQ(fake.read("output-dir.txt"), output.parent_path().string() + " 700\n") << c.codec;
    EXPECT_TRUE(leftovers().empty()) << c.codec;
  }
}

TEST_F(Extraction, RealTracksAsFfmpegWritesThem) {
  const struct {
    const char* file;
    // Counts subtitle tracks alone, from 0: index 1 is the second subtitle track, mapped as 0:s:1.
    std::uint32_t index;
    const char* codec;
    const char* cue;
  } cases[] = {
      {"subtitles.mkv", 0, "subrip", "Bonjour à tous\n\n2\n"},
      {"subtitles.mkv", 1, "ass", ",Default,,0,0,0,,Deuxième réplique"},
      {"mov_text.mp4", 0, "mov_text", "00:00:03,000 --> 00:00:04,000\nDeuxième réplique\n"},
  };
  for (const auto& c : cases) {
    const auto source = MediaFixtures::get(c.file).string();
    auto text = velmiran::extract_subtitle_track(system_ffmpeg, source, c.index, c.codec);
    ASSERT_TRUE(text.ok()) << c.file << " " << c.index << ": " << text.error().value.dump();
    EXPECT_NE(text.value().find(c.cue), std::string::npos) << text.value();

    // The same run by hand gives the same bytes.
    const auto output = velmiran::subtitle_output_for(c.codec);
    // ffmpeg picks the output format from the extension, so it has to be the one the extraction
    // uses.
    const auto by_hand =
        temporary_home.fresh_folder("by-hand") / ("track." + std::string(output.extension));
    std::string error;
    const auto run = velmiran::platform::run_to_end(
        {system_ffmpeg.string(), "-y", "-i", source, "-map", "0:s:" + std::to_string(c.index),
         "-c:s", std::string(output.codec_argument), by_hand.string()},
        std::chrono::seconds(60), error);
    ASSERT_EQ(run.exit.code, 0);
    EXPECT_EQ(text.value(), read_file(by_hand)) << c.file << " " << c.index;
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Extraction, FailuresLeaveNothingBehind) {
  // The number appears in the message expected from the hang case, so the two change together.
  const auto limit = std::chrono::milliseconds(300);
  const auto mkv = MediaFixtures::get("subtitles.mkv").string();
  FakeFfmpeg hang("hang"), crash("crash"), not_utf8("not-utf8");
  // The prefix tells which step failed: starting ffmpeg, its run, or reading the extracted file.
  const struct {
    const char* name;
    fs::path ffmpeg;
    std::string source;
    std::uint32_t index;
    std::string prefix;
    std::string contains;
  } cases[] = {
      {"index past the last track", system_ffmpeg, mkv, 2, extraction_failed,
       "Stream map '0:s:2' matches no streams."},
      {"a folder as source", system_ffmpeg, tmp_.string(), 0, extraction_failed, "Is a directory"},
      {"hang", hang.ffmpeg(), mkv, 0, std::string(extraction_failed) + "timed out after 300 ms",
       ""},
      {"crash", crash.ffmpeg(), mkv, 0, std::string(extraction_failed) + "terminated by signal 11",
       ""},
      {"not UTF-8", not_utf8.ffmpeg(), mkv, 0,
       "Lecture du fichier extrait impossible : stream did not contain valid UTF-8", ""},
      {"ffmpeg missing", "/nonexistent/ffmpeg", mkv, 0, "ffmpeg spawn : No such file or directory",
       ""},
  };
  for (const auto& c : cases) {
    // Only the hanging stand-in meets the short limit; real runs get room on a loaded machine.
    const auto allowed =
        c.prefix.find("timed out") != std::string::npos ? limit : std::chrono::milliseconds(8000);
    const auto started = std::chrono::steady_clock::now();
    auto text = velmiran::extract_subtitle_track(c.ffmpeg, c.source, c.index, "subrip", allowed);
    // Set above the 8 s allowed to the other runs, so that a call that outlasts its limit is
    // noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    ASSERT_FALSE(text.ok()) << c.name;
    const auto message = text.error().value.get<std::string>();
    EXPECT_TRUE(message.starts_with(c.prefix)) << c.name << ": " << message;
    EXPECT_NE(message.find(c.contains), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.back(), '\n') << c.name << ": trimmed";
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

// The command as the page calls it.
class ExtractCommand : public Extraction {
 protected:
  // The app and the tests share one state, so a later resolve() reaches the command.
  ExtractCommand() { app_.manage(ffmpeg_); }

  // Makes ffmpeg ready; a test that leaves this out gets the command's "not yet initialized"
  // error.
  void resolve() {
    velmiran::ffmpeg_state_set(*ffmpeg_, {system_ffmpeg, testing_support::system_ffprobe, "5.1.9",
                                          true, velmiran::FfmpegSource::system});
  }

  testing_support::Answer call(const std::string& source, std::uint32_t index,
                               const std::string& codec) {
    testing_support::SentInvoke sent(
        app_, "proxy_extract_subtitle_track",
        Json{{"sourcePath", source}, {"subtitleIndex", index}, {"codec", codec}});
    EXPECT_TRUE(sent.handled());
    // A missing answer becomes a failed one, so callers can compare it without testing for an
    // empty value.
    return sent.wait().value_or(testing_support::Answer{false, "no answer in time"});
  }

  std::shared_ptr<velmiran::FfmpegState> ffmpeg_ = std::make_shared<velmiran::FfmpegState>();
  // Built after the base class has set TMPDIR, and destroyed before that is restored.
  shell::App app_{testing_support::embedded_context(), {.windows = false}};
};

TEST_F(ExtractCommand, SourceCheckedBeforeFfmpeg) {
  // Both conditions fail here, as resolve() was not called. The answer names the source, so that
  // check comes first.
  const auto missing = call("/nonexistent/film.mkv", 0, "subrip");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Fichier source introuvable : /nonexistent/film.mkv");

  const auto not_ready = call(MediaFixtures::get("subtitles.mkv").string(), 0, "subrip");
  EXPECT_FALSE(not_ready.ok);
  EXPECT_EQ(not_ready.value, "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
}

TEST_F(ExtractCommand, AnswersTheText) {
  resolve();
  const auto answer = call(MediaFixtures::get("mov_text.mp4").string(), 0, "mov_text");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value,
            "1\n00:00:01,000 --> 00:00:02,500\nBonjour à tous\n\n"
            "2\n00:00:03,000 --> 00:00:04,000\nDeuxième réplique\n\n");
  EXPECT_TRUE(leftovers().empty());

  // Index 1 matches no subtitle track of this file, and ffmpeg's failure reaches the page with the
  // usual prefix.
  const auto refused = call(MediaFixtures::get("mov_text.mp4").string(), 1, "mov_text");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with(extraction_failed));
}

}  // namespace

#include "audio_bridge/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using velmiran::audio::decode_failed_error;

const std::string video = R"({"codec_type":"video","avg_frame_rate":"30000/1001"})";

// Puts together an answer shaped like ffprobe's JSON. The format and the streams go in as raw
// text, so a test can pass odd values, and an empty list gives an empty streams array.
std::string probe(const std::string& format, const std::vector<std::string>& streams) {
  std::string text = R"({"programs":[],"streams":[)";
  for (std::size_t i = 0; i < streams.size(); ++i) text += (i ? "," : "") + streams[i];
  return text + R"(],"format":)" + format + "}";
}

// The rate is raw JSON too: with quotes inside it is a string, as in most cases here, and without
// them a number.
std::string audio(const std::string& rate) {
  return R"({"codec_type":"audio","sample_rate":)" + rate + "}";
}

// Only the first audio stream is kept, so 44100 is read and 22050 is ignored. A rate of "0" stays
// 0 and "+8000" gives 8000, while "+" or a bare number falls back to 48000. The frame rate is 25
// when there is no video, or when the fraction is 0/0 or negative. A start time that is absent or
// N/A counts as 0.
TEST(LocalMediaProbe, ReadsDurationFrameRateAndTheFirstAudioStream) {
  const std::string two_seconds = R"({"duration":"2.000000","start_time":"-0.021333"})";
  const struct {
    std::string answer;
    double fps;
    std::vector<std::uint32_t> rates;  // one per media entry (none: no audio)
    double start_time;
  } cases[] = {
      {probe(two_seconds, {video, audio(R"("44100")"), audio(R"("22050")")}),
       30000.0 / 1001,
       {44'100},
       -0.021333},
      {probe(two_seconds, {audio(R"("0")")}), 25, {0}, -0.021333},
      {probe(two_seconds, {audio(R"("+")")}), 25, {48'000}, -0.021333},
      {probe(two_seconds, {audio("44100")}), 25, {48'000}, -0.021333},
      {probe(two_seconds, {audio(R"("+8000")")}), 25, {8'000}, -0.021333},
      {probe(R"({"duration":"2.0","start_time":"N/A"})",
             {R"({"codec_type":"video","avg_frame_rate":"0/0"})", audio(R"("48000")")}),
       25,
       {48'000},
       0},
      {probe(R"({"duration":"2.0"})", {R"({"codec_type":"video","avg_frame_rate":"25"})"}),
       25,
       {},
       0},
      {probe(R"({"duration":"2.0"})", {R"({"codec_type":"video","avg_frame_rate":"-25/1"})"}),
       25,
       {},
       0},
  };
  for (const auto& c : cases) {
    testing_support::FakeFfmpeg fake("cpu");
    fake.write("entries.json", c.answer);
    const auto plan = velmiran::probe_local_media("/films/a.mkv", fake.ffprobe());
    ASSERT_TRUE(plan) << c.answer << plan.error().message;
    EXPECT_EQ(plan->duration_seconds, 2.0);
    EXPECT_NEAR(plan->fps, c.fps, 1e-12) << c.answer;
    EXPECT_FALSE(plan->sources.has_value());
    // The two audio streams of the first case must give a single entry, and a video without sound
    // must give none.
    ASSERT_EQ(plan->media.size(), c.rates.size()) << c.answer;
    // Leaves a silent video here, because front() on an empty vector is undefined.
    if (c.rates.empty()) continue;
    const auto& media = plan->media.front();
    EXPECT_EQ(media.media_sample_rate, c.rates.front()) << c.answer;
    EXPECT_EQ(media.media_start_time, c.start_time);
    EXPECT_EQ(media.audio_index, 0u);
    EXPECT_EQ(media.source_id, 0u);
    EXPECT_TRUE(media.preserve_pitch);
    EXPECT_EQ(std::get<velmiran::audio::LocalPath>(media.input), "/films/a.mkv");
  }
}

TEST(LocalMediaProbe, RunsFfprobeOnceWithItsWhitelist) {
  testing_support::FakeFfmpeg fake("cpu");
  fake.write("entries.json", probe(R"({"duration":"1"})", {audio(R"("48000")")}));
  ASSERT_TRUE(velmiran::probe_local_media("/films/a.mkv", fake.ffprobe()));
  const std::vector<std::vector<std::string>> expected = {
      {"ffprobe", "-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-show_entries",
       "format=start_time,duration:stream=codec_type,sample_rate,avg_frame_rate", "-of", "json",
       "file:/films/a.mkv"}};
  // The expected list holds one command line, so a second run would fail the test as surely as a
  // changed argument. The file: prefix makes ffprobe take the rest as a local path, even if the
  // name looks like another protocol.
  EXPECT_EQ(fake.calls(), expected);
}

// A duration that is zero, absent, infinite or written with a leading space gets the same refusal.
// An answer without a streams list is told apart from one whose streams are neither audio nor
// video.
TEST(LocalMediaProbe, RefusalsAnswerTheirMessages) {
  const auto no_duration = decode_failed_error("Durée du média indisponible.");
  const struct {
    std::string scenario;
    std::string answer;
    velmiran::audio::AudioError error;
  } cases[] = {
      {"cpu", probe(R"({"duration":"0.000000"})", {audio(R"("48000")")}), no_duration},
      {"cpu", probe(R"({"start_time":"0"})", {audio(R"("48000")")}), no_duration},
      {"cpu", probe(R"({"duration":"inf"})", {audio(R"("48000")")}), no_duration},
      {"cpu", probe(R"({"duration":" 2"})", {audio(R"("48000")")}), no_duration},
      {"cpu", R"({"format":{"duration":"2"}})", decode_failed_error("Aucune piste dans ce média.")},
      {"cpu", probe(R"({"duration":"2"})", {R"({"codec_type":"data"})"}),
       decode_failed_error("Ce fichier ne contient ni piste audio ni vidéo.")},
      {"probe-fail", "", decode_failed_error("Impossible de lire ce média local.")},
  };
  for (const auto& c : cases) {
    testing_support::FakeFfmpeg fake(c.scenario);
    fake.write("entries.json", c.answer);
    const auto plan = velmiran::probe_local_media("/films/a.mkv", fake.ffprobe());
    ASSERT_FALSE(plan) << c.answer;
    EXPECT_EQ(plan.error(), c.error) << c.answer;
  }
  testing_support::FakeFfmpeg garbage("garbage");
  const auto unreadable = velmiran::probe_local_media("/films/a.mkv", garbage.ffprobe());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, velmiran::audio::AudioErrorCode::decode_failed);
  // The message carries the JSON parser's own text, so only a fragment is looked for, not the
  // whole sentence.
  EXPECT_NE(unreadable.error().message.find("parse error"), std::string::npos)
      << unreadable.error().message;
}

// A file made by the system's ffmpeg from one second of a tone, with `options` for its output.
std::filesystem::path made_file(const std::filesystem::path& file,
                                const std::vector<std::string>& options) {
  std::vector<std::string> argv = {testing_support::system_ffmpeg.string(),
                                   "-v",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=duration=1"};
  // The options stand after the input and before the output path, since ffmpeg applies options to
  // the file that follows them.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  std::string error;
  const auto run = velmiran::platform::run_to_end(argv, std::chrono::seconds(30), error);
  EXPECT_EQ(run.exit.code, 0) << run.stderr_text << error;
  return file;
}

// A WAV of plain samples answers from its header exactly what ffprobe reports of it, and no
// ffprobe starts.
TEST(ProjectTrackProbe, AWavOfPlainSamplesAnswersFfprobesRecordWithoutIt) {
  testing_support::TempDir folder;
  const std::vector<std::string> layouts[] = {
      {"-ar", "48000", "-c:a", "pcm_s16le"},
      {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s24le"},
      {"-ar", "96000", "-ac", "6", "-c:a", "pcm_f32le"},  // extensible, with a fact chunk
      {"-ar", "22050", "-c:a", "pcm_u8", "-metadata", "title=prise"},  // a LIST chunk first
  };
  int index = 0;
  for (const auto& options : layouts) {
    // Each layout gets its own file name, as ffmpeg doesn't overwrite an existing file without
    // being told to.
    const auto file =
        made_file(folder.path() / ("piste" + std::to_string(index++) + ".wav"), options);
    testing_support::FakeFfmpeg fake("cpu");
    const auto answered = velmiran::probe_project_file(fake.ffprobe(), file);
    // The system's ffprobe gives the reference, so the expected values follow the real tool and
    // are not written down here.
    const auto probed = velmiran::audio::probe_project_track(testing_support::system_ffprobe, file);
    ASSERT_TRUE(answered) << file;
    ASSERT_TRUE(probed) << file;
    EXPECT_EQ(*answered, *probed) << file;
    // Equal records alone could also come from running ffprobe; the empty call list shows that the
    // header was enough.
    EXPECT_TRUE(fake.calls().empty()) << file;
  }
}

// Anything that does not read as such a WAV is probed by ffprobe, whose answer is kept.
TEST(ProjectTrackProbe, AnyOtherFileRunsFfprobe) {
  testing_support::TempDir folder;
  const auto cut = folder.path() / "coupe.wav";
  std::ofstream(cut, std::ios::binary) << "RIFF\x24\0\0\0WAVEfmt ";
  // The first three each miss one condition: the m4a is not a WAV, the ADPCM file is a WAV without
  // plain samples, and the CAF file has plain samples in another container.
  const std::filesystem::path files[] = {
      made_file(folder.path() / "piste.m4a", {"-c:a", "aac"}),
      made_file(folder.path() / "adpcm.wav", {"-c:a", "adpcm_ms"}),
      made_file(folder.path() / "pcm.caf", {"-c:a", "pcm_s16le"}),
      cut,
  };
  for (const auto& file : files) {
    testing_support::FakeFfmpeg fake("cpu");
    // Neither value fits the files made above, whose tone has ffmpeg's default rate of 44100, so
    // finding them in the record proves that ffprobe's answer was used. The answer has no
    // duration, which a project track can do without, unlike a local file to play.
    fake.write("entries.json", probe(R"({"start_time":"0.5"})", {audio(R"("32000")")}));
    const auto answered = velmiran::probe_project_file(fake.ffprobe(), file);
    ASSERT_TRUE(answered) << file;
    EXPECT_EQ(*answered, (velmiran::audio::ProbeRecord{{32'000}, 0.5})) << file;
    EXPECT_EQ(fake.calls().size(), 1u) << file;
  }
}

}  // namespace

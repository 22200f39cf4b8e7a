// The FFmpeg jobs of stem separation against Debian's real ffmpeg and ffprobe: the extraction for
// a separation, the import of an audio file as a stem and the centre cut.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/setup.hpp"
#include "platform/child_process.hpp"
#include "separation/audio_import.hpp"
#include "separation/center_cut.hpp"
#include "separation/extraction.hpp"
#include "separation/ffmpeg_run.hpp"
#include "support/app_support.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing_support::system_ffmpeg;
using testing_support::system_ffprobe;

// Every event, in order, with the time it came; any thread.
struct EventLog {
  // Guards events and times, which grow together, so times[i] belongs to events[i].
  std::mutex lock;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::chrono::steady_clock::time_point> times;
  // Read without the lock, so it has to be set before the job starts.
  std::function<void()> on_event;

  velmiran::EventSink sink() {
    return [this](std::string_view name, const Json& payload) {
      {
        std::lock_guard guard(lock);
        events.emplace_back(std::string(name), payload);
        times.push_back(std::chrono::steady_clock::now());
      }
      // Runs after the lock is released, so a slow callback, or one that reads the log, does not
      // block other senders. It runs on the sender's thread and holds the job up until it returns.
      if (on_event) on_event();
    };
  }
};

// Makes `name` in `folder` with ffmpeg arguments placed before it.
fs::path make_media(const fs::path& folder, const std::string& name,
                    std::vector<std::string> arguments) {
  const auto file = folder / name;
  // "-y" overwrites an existing file instead of asking, and "-v error" keeps stderr down to what
  // is worth showing when the check below fails.
  arguments.insert(arguments.begin(), {system_ffmpeg.string(), "-v", "error", "-y"});
  arguments.push_back(file.string());
  std::string error;
  const auto run = velmiran::platform::run_to_end(arguments, 120s, error);
  // Only records the failure; the path is returned even if no file was made, and the caller goes
  // on.
  EXPECT_EQ(run.exit.code, 0) << run.stderr_text << error;
  return file;
}

Json probe(const fs::path& file) {
  std::string error;
  // Only standard output is parsed; it has the "streams" and "format" objects that the tests look
  // into.
  const auto run =
      velmiran::platform::run_to_end({system_ffprobe.string(), "-v", "error", "-print_format",
                                      "json", "-show_streams", "-show_format", file.string()},
                                     30s, error);
  return Json::parse(run.stdout_text);
}

// Mean volume in dB of `file` after the audio filter `filter`.
double mean_volume(const fs::path& file, const std::string& filter) {
  std::string error;
  // volumedetect writes its result to FFmpeg's log at the normal level, so "-v error" must not be
  // given here. The null output throws the decoded sound away.
  const auto run =
      velmiran::platform::run_to_end({system_ffmpeg.string(), "-nostats", "-i", file.string(),
                                      "-af", filter + ",volumedetect", "-f", "null", "-"},
                                     30s, error);
  std::smatch match;
  static const std::regex mean(R"(mean_volume: (-?[0-9.]+|-inf) dB)");
  // Without a figure in the log the result is 0 dB, which is full scale and not silence.
  if (!std::regex_search(run.stderr_text, match, mean)) return 0;
  // Turns "-inf" into a number far below any real level, so that comparisons and differences still
  // work.
  return match[1] == "-inf" ? -200 : std::stod(match[1]);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that was never made counts as empty, so "nothing left behind" holds whether or not
  // the job got as far as creating it.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Our own ffmpeg child (not the test's other processes): killed once it runs.
void kill_running_ffmpeg() {
  // Entries of /proc that are not processes have no status file to read; their name stays empty
  // and they are passed over.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::string name;
    pid_t parent = 0;
    while (std::getline(status, line)) {
      // The line is "Name:", a tab, then the name, so six characters are skipped. For the parent
      // five are enough, as stoi skips the tab itself.
      if (line.starts_with("Name:")) name = line.substr(6);
      if (line.starts_with("PPid:")) parent = std::stoi(line.substr(5));
    }
    // The name is "ffmpeg" only once the child has started that program, so this is called from a
    // progress event, which proves that it is running.
    if (name == "ffmpeg" && parent == ::getpid())
      ::kill(std::stoi(entry.path().filename()), SIGKILL);
  }
}

// Each test starts with emptied app folders, so counting the files in them shows exactly what its
// own job left. Sources made by a test go into media_, outside those folders.
class AudioJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_app_folders(app_);
    velmiran::ffmpeg_state_set(
        ffmpeg_, {system_ffmpeg, system_ffprobe, "5.1", true, velmiran::FfmpegSource::system});
  }
  // Spells out where the jobs are expected to write; the tests compare returned paths with it.
  fs::path cache() const { return app_.paths().cache / "separation"; }
  fs::path stems(const std::string& project) const {
    return app_.paths().data / "media" / "stems" / project;
  }

  shell::App app_{testing_support::embedded_context(), {}};
  velmiran::FfmpegState ffmpeg_;
  testing_support::TempDir media_;
  EventLog log_;
};

// Spaces around the line and the number are ignored and one sign is accepted, but the key must
// match to the letter: "out_time_ms" and a capital "O" give nothing.
TEST(FfmpegProgress, OutTimeLinesAndPercent) {
  const struct {
    const char* line;
    std::optional<std::int64_t> value;
  } lines[] = {{"out_time_us=1500000", 1'500'000},
               {"  out_time_us= +1500000 ", 1'500'000},
               {"out_time_us=-20", -20},
               {"out_time_us=N/A", std::nullopt},
               {"out_time_us=", std::nullopt},
               {"out_time_us=++1", std::nullopt},
               {"out_time_ms=1500000", std::nullopt},
               {"Out_time_us=1", std::nullopt}};
  for (const auto& l : lines) EXPECT_EQ(velmiran::out_time_us_of_line(l.line), l.value) << l.line;

  // Percentages are cut, not rounded: 2,999,999 µs of 10 s is 29.99999 % and gives 29. Times past
  // the end stay at 100, negative times at 0, and a total of zero or less gives 0 instead of a
  // division by it.
  const struct {
    std::int64_t us;
    double total;
    std::uint32_t percent;
  } percents[] = {{2'999'999, 10, 29}, {20'000'000, 10, 100}, {-1, 10, 0},
                  {5'000'000, 0, 0},   {5'000'000, -3, 0},    {5'000'000, 10, 50}};
  for (const auto& p : percents)
    EXPECT_EQ(velmiran::percent_of_total(p.us, p.total), p.percent) << p.us << " " << p.total;

  EXPECT_EQ(velmiran::exit_status_text({.code = 1}), "exit code: 1");
  // A signal takes precedence over the exit code, which is -1 here and does not appear in the
  // text.
  EXPECT_EQ(velmiran::exit_status_text({.code = -1, .signal = 9}), "signal: 9");
}

TEST_F(AudioJobs, ExtractionArgumentsAndOutput) {
  // The track number counts audio streams only: "0:a:1" is the second audio stream of the input,
  // whatever video streams come before it.
  EXPECT_EQ(velmiran::extraction_arguments("/v.mp4", 1, 48000, false, "/c/o.wav"),
            (std::vector<std::string>{"-y", "-i", "/v.mp4", "-map", "0:a:1", "-ac", "2", "-ar",
                                      "48000", "-c:a", "pcm_s16le", "/c/o.wav"}));
  // The progress options come just before the output path, which has to stay last. They send
  // key=value lines to standard output, where out_time_us_of_line() can read them.
  EXPECT_EQ(velmiran::extraction_arguments("/v.mp4", 0, 44100, true, "/c/o.wav"),
            (std::vector<std::string>{"-y", "-i", "/v.mp4", "-map", "0:a:0", "-ac", "2", "-ar",
                                      "44100", "-c:a", "pcm_s16le", "-progress", "pipe:1",
                                      "-nostats", "/c/o.wav"}));

  const auto video = testing_support::MediaFixtures::get("h264_two_aac.mp4").string();
  // Asks for the second track and no rate, which gives the default of 48000 checked below. The
  // event name and the total of 2 s turn progress on.
  auto done =
      velmiran::extract_audio_for_separation(app_, log_.sink(), ffmpeg_, video, 1, std::nullopt,
                                             std::string("separation://extract-progress"), 2.0);
  ASSERT_TRUE(done.ok()) << done.error().value;
  const auto& audio = done.value();
  EXPECT_EQ(fs::path(audio.path).parent_path(), cache());
  // The file gets a fresh name in UUID form, with version digit 7, so two extractions do not meet
  // in one file.
  EXPECT_TRUE(std::regex_match(
      fs::path(audio.path).filename().string(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\.wav")));
  EXPECT_EQ(audio.bytes, fs::file_size(audio.path));
  EXPECT_NEAR(audio.duration_seconds, 2.0, 0.1);
  const auto stream = probe(audio.path)["streams"][0];
  EXPECT_EQ(stream["codec_name"], "pcm_s16le");
  EXPECT_EQ(stream["channels"], 2);
  EXPECT_EQ(stream["sample_rate"], "48000");
  // The second track is the 880 Hz one: the 440 Hz band holds almost nothing of it.
  EXPECT_LT(mean_volume(audio.path, "bandpass=f=440:width_type=q:w=20"),
            mean_volume(audio.path, "bandpass=f=880:width_type=q:w=20") - 20);
  // Only the result is left, with no partial file beside it.
  EXPECT_EQ(names_in(cache()).size(), 1U);
  ASSERT_FALSE(log_.events.empty());
  EXPECT_EQ(log_.events.back().second, Json({{"percent", 100}}));
  // Reports are at least 95 ms apart, except for the last one: the closing 100 % may follow right
  // after the one before. With four events, the gaps at i = 1 and 2 are checked and the one at 3
  // is not.
  for (std::size_t i = 1; i < log_.times.size(); ++i) {
    if (i + 1 < log_.times.size()) {
      EXPECT_GE(log_.times[i] - log_.times[i - 1], 95ms);
    }
  }
  EXPECT_EQ(velmiran::encode(audio).begin().key(), "path");

  // Without a duration: no progress arguments, no events, the rate asked for.
  log_.events.clear();
  // An event name alone is not enough: with a total of 0 no percentage can be worked out, so
  // nothing is sent.
  auto quiet = velmiran::extract_audio_for_separation(app_, log_.sink(), ffmpeg_, video, 0, 44100,
                                                      std::string("x"), 0.0);
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(log_.events.empty());
  EXPECT_EQ(probe(quiet.value().path)["streams"][0]["sample_rate"], "44100");
}

TEST_F(AudioJobs, AFailedOrInterruptedExtractionLeavesNothing) {
  const auto video = testing_support::MediaFixtures::get("h264_two_aac.mp4").string();
  // The file has two audio tracks, so FFmpeg itself refuses number 5 and ends with an error code.
  auto missing = velmiran::extract_audio_for_separation(app_, log_.sink(), ffmpeg_, video, 5,
                                                        std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.ok());
  // "ffmpeg exit " is followed by the wording of exit_status_text(), which explains the doubled
  // "exit".
  EXPECT_TRUE(missing.error().value.get<std::string>().starts_with("ffmpeg exit exit code: "));
  EXPECT_TRUE(names_in(cache()).empty());

  // A long source, its FFmpeg killed at its first progress report.
  const auto source = make_media(media_.path(), "long.flac",
                                 {"-f", "lavfi", "-i", "anoisesrc=d=3600:r=8000", "-c:a", "flac"});
  // Atomic because the sink may be called from another thread.
  std::atomic<bool> killed = false;
  log_.on_event = [&] {
    // exchange() returns the old value, so only the first event kills; later ones find true and do
    // nothing.
    if (!killed.exchange(true)) kill_running_ffmpeg();
  };
  auto interrupted = velmiran::extract_audio_for_separation(
      app_, log_.sink(), ffmpeg_, source.string(), 0, std::nullopt,
      std::string("separation://extract-progress"), 3600.0);
  // Makes sure that the failure below comes from the kill: without any progress event, nothing
  // would have been killed.
  ASSERT_TRUE(killed);
  ASSERT_FALSE(interrupted.ok());
  // Signal 9 is SIGKILL, which FFmpeg cannot catch, so it has no chance to tidy up. The partial
  // file has to be removed by our own code.
  EXPECT_TRUE(interrupted.error().value.get<std::string>().starts_with("ffmpeg exit signal: 9: "));
  EXPECT_TRUE(names_in(cache()).empty());
}

// FFmpeg reads key presses from standard input, so a child that inherited ours could swallow input
// or react to it. A script in its place writes down what its input is connected to.
TEST_F(AudioJobs, ChildrenReadNothingFromOurStandardInput) {
  const auto note = media_.path() / "stdin-of-ffmpeg";
  const auto script = media_.path() / "ffmpeg";
  // The file is closed at the end of this statement; while it was open for writing, Linux could
  // refuse to run it. readlink inherits the script's input, so its own descriptor 0 shows what the
  // child was given.
  std::ofstream(script) << "#!/bin/sh\nreadlink /proc/self/fd/0 > '" << note.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  velmiran::ffmpeg_state_set(ffmpeg_,
                             {script, script, "5.1", true, velmiran::FfmpegSource::system});
  (void)velmiran::extract_audio_for_separation(app_, log_.sink(), ffmpeg_, "/v.mp4", 0,
                                               std::nullopt, std::nullopt, std::nullopt);
  // The result of the extraction is ignored, as the script makes no audio. If the script never
  // ran, the note is missing, target stays empty and the check fails.
  std::ifstream in(note);
  std::string target;
  std::getline(in, target);
  EXPECT_EQ(target, "/dev/null");
}

// The first stream whose type is exactly "audio" is used, so "AUDIO" does not count. Missing or
// negative channels become 2, and a rate that is not a number ("48k") or too large for 32 bits
// becomes 48000. The duration comes from the format, then from the stream ("N/A" gives way to
// 2.0), and is 0 if neither has one.
TEST(AudioProbe, FirstAudioStreamWithDefaults) {
  const struct {
    const char* report;
    std::uint32_t channels;
    std::uint32_t rate;
    double duration;
    // Null where the report is accepted. "streams" as an object rather than an array is treated
    // like a missing one.
    const char* error;
  } cases[] = {
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio","channels":1,"sample_rate":"44100"}],"format":{"duration":"3.5"}})",
       1, 44100, 3.5, nullptr},
      {R"({"streams":[{"codec_type":"audio","sample_rate":"+22050","duration":"2.0"}],"format":{"duration":"N/A"}})",
       2, 22050, 2.0, nullptr},
      {R"({"streams":[{"codec_type":"audio","channels":-2,"sample_rate":"48k"}],"format":[]})", 2,
       48000, 0, nullptr},
      {R"({"streams":[{"codec_type":"audio","channels":6,"sample_rate":"99999999999"}]})", 6, 48000,
       0, nullptr},
      {R"({"streams":[{"codec_type":"AUDIO"}]})", 0, 0, 0, "fichier sans piste audio"},
      {R"({"streams":{}})", 0, 0, 0, "ffprobe: aucun flux"},
      {R"({"format":{}})", 0, 0, 0, "ffprobe: aucun flux"},
  };
  for (const auto& c : cases) {
    const auto info = velmiran::probe_audio_stream(Json::parse(c.report));
    if (c.error) {
      EXPECT_EQ(info.error().value, c.error) << c.report;
      // A refusal has no value to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(info.ok()) << c.report;
    EXPECT_EQ(info.value().channels, c.channels) << c.report;
    EXPECT_EQ(info.value().sample_rate, c.rate) << c.report;
    EXPECT_DOUBLE_EQ(info.value().duration, c.duration) << c.report;
  }
}

// The returned source data describes the file as it was before the conversion, while the stem
// itself always has two channels at 48000 Hz. The mono 44100 Hz case tells the two apart.
TEST_F(AudioJobs, ImportedWavAndMp3BecomeStereo48kStems) {
  const struct {
    const char* name;
    std::vector<std::string> recipe;
    std::uint32_t channels;
    std::uint32_t rate;
  } sources[] = {
      {"mono.wav",
       {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1.5", "-c:a", "pcm_s16le"},
       1,
       44100},
      {"song.mp3",
       {"-f", "lavfi", "-i", "sine=f=440:r=32000:d=1.5", "-ac", "2", "-c:a", "libmp3lame"},
       2,
       32000},
  };
  for (const auto& s : sources) {
    const auto file = make_media(media_.path(), s.name, s.recipe);
    // The id holds a dot, which is allowed, and ".wav" is still added: "stem-mono.wav" is stored
    // as "stem-mono.wav.wav".
    const std::string stem_id = std::string("stem-") + s.name;
    auto imported = velmiran::import_audio_track(app_, ffmpeg_, "p1", file.string(), stem_id);
    ASSERT_TRUE(imported.ok()) << s.name << ": " << imported.error().value;
    EXPECT_EQ(imported.value().file_path, (stems("p1") / (stem_id + ".wav")).string());
    EXPECT_EQ(imported.value().source.channels, s.channels) << s.name;
    EXPECT_EQ(imported.value().source.sample_rate, s.rate) << s.name;
    // Leaves 0.1 s of room, since MP3 encoding pads the sound to whole frames.
    EXPECT_NEAR(imported.value().source.duration, 1.5, 0.1) << s.name;
    const auto stream = probe(imported.value().file_path)["streams"][0];
    EXPECT_EQ(stream["channels"], 2);
    EXPECT_EQ(stream["sample_rate"], "48000");
    EXPECT_EQ(stream["codec_name"], "pcm_s16le");
    // The encoded record carries the rate of the source too, not that of the stem.
    EXPECT_EQ(velmiran::encode(imported.value())["sampleRate"], s.rate);
  }
  EXPECT_EQ(names_in(stems("p1")).size(), 2U);  // no temporary file left
}

// The first case has both a bad id and a missing file, and the answer names the id: it is checked
// first, before it can become part of a path. A folder is refused like a missing file.
TEST_F(AudioJobs, ImportRefusals) {
  const auto silent = testing_support::MediaFixtures::get("h264_silent.mp4").string();
  const struct {
    std::string stem_id;
    std::string source;
    std::string error;
  } cases[] = {
      {"a/b", "/missing.wav", "invalid stem_id: a/b"},
      {"s1", "/missing.wav", "fichier introuvable: /missing.wav"},
      {"s1", media_.path().string(), "fichier introuvable: " + media_.path().string()},
      {"s1", silent, "fichier sans piste audio"},
  };
  for (const auto& c : cases) {
    auto refused = velmiran::import_audio_track(app_, ffmpeg_, "p1", c.source, c.stem_id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().value, c.error);
  }
  const auto text = media_.path() / "notes.mp3";
  // The name says MP3 but the content is plain text, so the file passes the check for existence
  // and it is ffprobe that fails.
  std::ofstream(text) << "pas de son";
  auto unreadable = velmiran::import_audio_track(app_, ffmpeg_, "p1", text.string(), "s1");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().value.get<std::string>().starts_with("ffprobe failed: "));
  EXPECT_TRUE(names_in(stems("p1")).empty());
}

// The filter mixes down to stereo without naming FC or LFE, which is what drops the centre and the
// bass channel. "<" instead of "=" makes pan scale the gains of each side to a sum of 1, so the
// mix does not clip.
TEST(CenterCut, FilterAndErrorLines) {
  const std::string pan =
      "pan=stereo|FL<FL+0.707*FLC+0.707*BL+0.707*SL+0.5*BC|FR<FR+0.707*FRC+0.707*BR+0.707*SR+0.5*"
      "BC";
  // Guards the expected text itself, which is split over two literals.
  EXPECT_EQ(pan.size(), 92U);
  EXPECT_EQ(velmiran::center_cut_filter(std::nullopt).value(), pan);
  // A given layout is put in front as aformat, so that pan sees the channels under those names.
  EXPECT_EQ(velmiran::center_cut_filter("5.1").value(), "aformat=channel_layouts=5.1," + pan);
  EXPECT_EQ(velmiran::center_cut_filter("7.1").value(), "aformat=channel_layouts=7.1," + pan);
  // Only exact layout names pass: a trailing space or an empty string is refused. The message
  // shows the value in quotes with inner quotes escaped, so such differences stay visible.
  const std::pair<const char*, const char*> refused[] = {
      {"5.1(side)", "\"5.1(side)\""}, {"", "\"\""}, {"5.1 ", "\"5.1 \""}, {"a\"b", "\"a\\\"b\""}};
  for (const auto& [layout, shown] : refused) {
    EXPECT_EQ(velmiran::center_cut_filter(std::string(layout)).error().value,
              std::string("assume_layout non supporté: ") + shown);
  }

  EXPECT_EQ(velmiran::last_lines_joined("one"), "one");
  // Keeps the last three lines. The final newline does not start a fourth, empty one, and the "\r"
  // after 2 is no matter as that line is left out.
  EXPECT_EQ(velmiran::last_lines_joined("1\n2\r\n3\n4\n5\n"), "3 | 4 | 5");
  EXPECT_EQ(velmiran::last_lines_joined("a\nb"), "a | b");
}

TEST_F(AudioJobs, CenterCutDropsTheCentreAndKeepsTheSides) {
  // 5.1: a 440 Hz tone on the front sides, noise (the "dialogue") in the centre, a low tone on
  // the LFE.
  const auto film = make_media(
      media_.path(), "film51.mkv",
      {"-f",
       "lavfi",
       "-i",
       "sine=f=440:r=48000:d=3",
       "-f",
       "lavfi",
       "-i",
       "sine=f=440:r=48000:d=3",
       "-f",
       "lavfi",
       "-i",
       "anoisesrc=d=3:r=48000:a=0.5",
       "-f",
       "lavfi",
       "-i",
       "sine=f=60:r=48000:d=3",
       "-f",
       "lavfi",
       "-i",
       "anullsrc=r=48000:cl=mono:d=3",
       "-f",
       "lavfi",
       "-i",
       "anullsrc=r=48000:cl=mono:d=3",
       "-filter_complex",
       "[0][1][2][3][4][5]join=inputs=6:channel_layout=5.1:map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-BL|"
       "5.0-BR[a]",
       "-map",
       "[a]",
       "-c:a",
       "pcm_s16le"});
  auto cut = velmiran::extract_center_cut_track(app_, log_.sink(), ffmpeg_, "p1", film.string(), 0,
                                                "cc1", std::nullopt, 3.0);
  ASSERT_TRUE(cut.ok()) << cut.error().value;
  EXPECT_EQ(cut.value().file_path, (stems("p1") / "cc1.wav").string());
  EXPECT_NEAR(cut.value().duration, 3.0, 0.1);
  const auto stream = probe(cut.value().file_path)["streams"][0];
  EXPECT_EQ(stream["channels"], 2);
  EXPECT_EQ(stream["sample_rate"], "48000");
  // The tone dominates: without it, what is left (centre noise, LFE) is far below.
  const double whole = mean_volume(cut.value().file_path, "anull");
  // Takes out a band 200 Hz wide around the tone, about 340 to 540 Hz, and weakens what lies below
  // 120 Hz. Noise from the centre covers the whole spectrum and would survive this.
  const double without_tone =
      mean_volume(cut.value().file_path, "bandreject=f=440:width_type=h:w=200,highpass=f=120");
  // Rules out an almost silent result, for which the comparison below would say little.
  EXPECT_GT(whole, -30);
  EXPECT_LT(without_tone, whole - 30) << whole << " " << without_tone;
  ASSERT_FALSE(log_.events.empty());
  EXPECT_EQ(log_.events.back().first, "center-cut://progress");
  EXPECT_EQ(log_.events.back().second, Json({{"percent", 100}}));
  // The finished track is alone in the folder, under its final name.
  EXPECT_EQ(names_in(stems("p1")), std::vector<std::string>{"cc1.wav"});
}

TEST_F(AudioJobs, CenterCutFailuresLeaveNoTemporaryFile) {
  const auto video = testing_support::MediaFixtures::get("h264_two_aac.mp4").string();
  const struct {
    std::string stem_id;
    std::string video;
    std::optional<std::string> layout;
    // Only the start is compared, because FFmpeg's own words follow it in the last case.
    std::string error_start;
  } cases[] = {
      {"a:b", video, std::nullopt, "invalid stem_id: a:b"},
      {"s1", "/missing.mp4", std::nullopt, "fichier introuvable: /missing.mp4"},
      {"s1", video, std::string("5.1(side)"), "assume_layout non supporté: \"5.1(side)\""},
      // A stereo track has no "5.1" layout to reinterpret: FFmpeg refuses.
      {"s1", video, std::string("5.1"), "ffmpeg (coupe du canal central): "},
  };
  for (const auto& c : cases) {
    auto refused = velmiran::extract_center_cut_track(app_, log_.sink(), ffmpeg_, "p1", c.video, 7,
                                                      c.stem_id, c.layout, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().value.get<std::string>().starts_with(c.error_start))
        << refused.error().value;
  }
  // One check for all four refusals, as they share the project folder.
  EXPECT_TRUE(names_in(stems("p1")).empty());

  // Half an hour of noise, copied to all six channels of a 5.1 layout, keeps FFmpeg busy long
  // enough to be killed in mid-run.
  const auto source = make_media(media_.path(), "long51.flac",
                                 {"-f", "lavfi", "-i", "anoisesrc=d=1800:r=8000", "-af",
                                  "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0", "-c:a", "flac"});
  std::atomic<bool> killed = false;
  log_.on_event = [&] {
    // The kill comes with the first progress report, when the output has been begun but is not
    // complete.
    if (!killed.exchange(true)) kill_running_ffmpeg();
  };
  auto interrupted = velmiran::extract_center_cut_track(
      app_, log_.sink(), ffmpeg_, "p1", source.string(), 0, "s2", std::nullopt, 3600.0);
  ASSERT_TRUE(killed);
  ASSERT_FALSE(interrupted.ok());
  // Neither a partial file nor "s2.wav" may remain, even though FFmpeg was killed and could not
  // delete anything.
  EXPECT_TRUE(names_in(stems("p1")).empty());
}

}  // namespace

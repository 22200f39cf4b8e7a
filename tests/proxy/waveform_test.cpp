/*
 * Checks waveform extraction at two levels: the pure steps (samples to peaks, peaks to base64,
 * sample counts, FFmpeg arguments) against values worked out by hand, and whole jobs that run an
 * FFmpeg and report through an event sink. A start returns a job id or a refusal at once; an
 * accepted job then sends "waveform:tile" events and closes with "waveform:complete" or
 * "waveform:error". Recorder collects these under a lock, so a test calls until_end() before it
 * looks at them. Tests that need a job to stay running swap in a fake FFmpeg that hangs.
 */
#include "proxy/waveform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.hpp"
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

// Undoes the encoding of a tile: four bytes become one float. The bytes are copied as they are, so
// the values come out right only on a little-endian host.
std::vector<float> decode_peaks(const std::string& b64) {
  auto bytes = velmiran::base64_decode(b64);
  EXPECT_TRUE(bytes.ok());
  std::vector<float> peaks(bytes.value().size() / 4);
  std::memcpy(peaks.data(), bytes.value().data(), bytes.value().size());
  return peaks;
}

// Scales as 16-bit PCM is scaled to floats: -32768 gives exactly -1.0 and 16384 gives 0.5.
std::vector<float> from_s16(std::initializer_list<int> samples) {
  std::vector<float> out;
  for (const int s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
  return out;
}

// A peak is 0.3 × RMS + 0.7 × the largest absolute value of its bucket. At 4000 pps a bucket has
// 8000 / 4000 = 2 samples, so {0, 0.5} has an RMS of 0.353553 and a maximum of 0.5: 0.106066 +
// 0.35 = 0.456066. For {0.5, -0.5} both parts are 0.5, which shows that the sign is dropped.
TEST(WaveformPeaks, BucketsOfKnownSamples) {
  const struct {
    std::vector<float> samples;
    std::uint32_t pps;
    std::vector<float> peaks;
  } cases[] = {
      {from_s16({0, 16384}), 4000, {0.45606601f}},
      {from_s16({16384, -16384}), 4000, {0.5f}},
      {from_s16({-32768}), 8000, {1.0f}},
      {from_s16({0, 0, 0, 0}), 4000, {0.0f, 0.0f}},
      // No sample at all: one empty peak.
      {{}, 500, {0.0f}},
      // pps 0 counts as 1: one peak per 8000 samples.
      {std::vector<float>(8001, 0.5f), 0, {0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    const auto peaks = velmiran::compute_tile_peaks(c.samples, c.pps);
    // Stops the test on a differing count, since the loop below indexes both vectors with the same
    // i.
    ASSERT_EQ(peaks.size(), c.peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i], c.peaks[i], 1e-7) << i;
  }
}

// A bucket is 8000 / 3000 = 2.67 samples wide, so bound i is i × 2.67 rounded to the nearest
// sample: 2.67 gives 3, 5.33 gives 5, 10.67 gives 11. Buckets thus hold two or three samples, and
// 16 samples make 16 × 3000 / 8000 = 6 of them.
TEST(WaveformPeaks, UnevenBucketsFollowRoundedBounds) {
  // At 3000 pps the bounds are 0, 3, 5, 8, 11, 13, 16: a lone loud sample shows which bucket
  // holds it.
  const struct {
    std::size_t loud;
    std::size_t bucket;
  } cases[] = {{2, 0}, {3, 1}, {4, 1}, {5, 2}, {7, 2}, {8, 3}, {10, 3}, {11, 4}, {12, 4}, {13, 5}};
  for (const auto& c : cases) {
    std::vector<float> samples(16, 0.0f);
    samples[c.loud] = 1.0f;
    const auto peaks = velmiran::compute_tile_peaks(samples, 3000);
    ASSERT_EQ(peaks.size(), 6u);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      // Checks both directions: the bucket that holds the sample is above zero and every other one
      // is exactly zero, so no sample is counted twice or dropped at a bound.
      EXPECT_EQ(peaks[i] > 0, i == c.bucket) << "sample " << c.loud << " bucket " << i;
    }
  }
  // Whole tiles at 500 pps have 16 samples per peak: 240000 / 16 = 15000 and 40000 / 16 = 2500.
  EXPECT_EQ(velmiran::compute_tile_peaks(std::vector<float>(240000), 500).size(), 15000u);
  EXPECT_EQ(velmiran::compute_tile_peaks(std::vector<float>(40000), 500).size(), 2500u);
}

// The float 1.0 is 0x3f800000, stored lowest byte first. The expected string is built with an
// explicit length of 4, because its leading zero bytes would otherwise end it at once.
TEST(WaveformPeaks, EncodedAsLittleEndianFloats) {
  EXPECT_EQ(velmiran::encode_peaks_b64(std::vector<float>{1.0f}),
            velmiran::base64_encode(std::string("\x00\x00\x80\x3f", 4)));
  EXPECT_EQ(velmiran::encode_peaks_b64(std::vector<float>{0.0f}), "AAAAAA==");
  // Two floats are encoded as one run of 8 bytes, hence 12 characters with a single "=", not two
  // padded groups joined together.
  EXPECT_EQ(velmiran::encode_peaks_b64(std::vector<float>{1.0f, -0.5f}), "AACAPwAAAL8=");
  // The count is seconds × 8000, cut down to a whole number: 30 s gives 240000, while 1/8001 s
  // gives 0.9999 and so 0. Negative and NaN durations also give 0; converting them to an unsigned
  // integer directly would be undefined.
  EXPECT_EQ(velmiran::tile_sample_count(30), 240000u);
  EXPECT_EQ(velmiran::tile_sample_count(-1), 0u);
  EXPECT_EQ(velmiran::tile_sample_count(1.0 / 8001), 0u);
  EXPECT_EQ(velmiran::tile_sample_count(std::nan("")), 0u);
}

TEST(WaveformPeaks, FfmpegArguments) {
  // The "file:" prefix makes FFmpeg take the rest as a plain path, even if it has a colon in it.
  // The output is raw mono 16-bit PCM at 8000 Hz on standard output, the rate that the sample
  // counts above are based on.
  EXPECT_EQ(velmiran::waveform_ffmpeg_arguments("/a b.mp4", std::nullopt),
            (std::vector<std::string>{"-i", "file:/a b.mp4", "-vn", "-ac", "1", "-ar", "8000", "-f",
                                      "s16le", "-acodec", "pcm_s16le", "-"}));
  // With a second source, its inverted signal is added to the first, which leaves the difference.
  // normalize=0 keeps amix from scaling the inputs, and duration=first makes the result as long as
  // the first source.
  EXPECT_EQ(velmiran::waveform_ffmpeg_arguments("/mix.mp4", "/music.wav"),
            (std::vector<std::string>{
                "-i", "file:/mix.mp4", "-i", "file:/music.wav", "-filter_complex",
                "[1:a]volume=-1[inv];[0:a][inv]amix=inputs=2:duration=first:normalize=0[voice]",
                "-map", "[voice]", "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-acodec",
                "pcm_s16le", "-"}));
}

// Events as the page would receive them, in order.
class Recorder {
 public:
  // The sink keeps a pointer to this Recorder, so the Recorder has to outlive the job that sends
  // to it. Events may come from another thread than the test's, hence the lock.
  velmiran::EventSink sink() {
    return [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload});
      changed_.notify_all();
    };
  }
  // Waits for the job's "waveform:complete" or "waveform:error"; the events so far.
  std::vector<std::pair<std::string, Json>> until_end(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    // Any last event other than a tile counts as the end. The result of the wait is not looked at:
    // after a timeout the caller gets the events so far, and its own check of their number fails.
    changed_.wait_for(lock, timeout, [this] {
      return !events_.empty() && events_.back().first != "waveform:tile";
    });
    // Returns a copy made under the lock, so the caller can read it while the sink goes on adding
    // events.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

// An FFmpeg that never ends, so that a job runs until it is cancelled or its state ends.
struct HangingFfmpeg {
  // Both members exist before this body runs, so the state can take its paths from the fake.
  HangingFfmpeg() {
    velmiran::ffmpeg_state_set(
        state, {fake.ffmpeg(), fake.ffprobe(), "5.1", true, velmiran::FfmpegSource::system});
  }
  // Declared before the state, so the fake is still there when the state is destroyed.
  testing_support::FakeFfmpeg fake{"hang"};
  velmiran::FfmpegState state;
};

// Gives each test its own job table and recorder, with an FfmpegState filled in by hand from the
// system's ffmpeg and ffprobe.
class WaveformJobs : public ::testing::Test {
 protected:
  WaveformJobs() {
    velmiran::ffmpeg_state_set(ffmpeg_, {system_ffmpeg, testing_support::system_ffprobe, "5.1",
                                         true, velmiran::FfmpegSource::system});
  }

  velmiran::Result<std::string> start(const velmiran::StartWaveformArgs& args) {
    return velmiran::proxy_start_waveform_extraction(state_, ffmpeg_, args, recorder_.sink());
  }

  velmiran::FfmpegState ffmpeg_;
  Recorder recorder_;
  // Declared last and so destroyed first: jobs still running end while recorder_, to which their
  // sink points, is alive.
  velmiran::WaveformState state_;
};

// Tiles of 3 s at 500 pps hold 1500 peaks. A source of 6.5 s leaves 0.5 s, or 250 peaks, for a
// shorter third tile; one of exactly 6 s ends on a tile bound and must not add an empty tile.
TEST_F(WaveformJobs, TilesOfARealSineThenComplete) {
  const struct {
    const char* file;
    std::vector<std::size_t> peaks;  // per tile
  } cases[] = {
      {"sine_6500ms.wav", {1500, 1500, 250}},
      {"sine_6s.wav", {1500, 1500}},
  };
  for (const auto& c : cases) {
    // A new recorder for each case, as until_end() would return at once on one that already holds
    // a final event.
    Recorder recorder;
    auto job = velmiran::proxy_start_waveform_extraction(
        state_, ffmpeg_, {MediaFixtures::get(c.file).string(), std::nullopt, 3.0, 500},
        recorder.sink());
    ASSERT_TRUE(job.ok()) << job.error().value;
    EXPECT_TRUE(std::regex_match(job.value(), std::regex(R"(wf-\d+-\d{10})"))) << job.value();
    const auto events = recorder.until_end();
    // One event per tile plus the final one.
    ASSERT_EQ(events.size(), c.peaks.size() + 1) << c.file;
    for (std::size_t i = 0; i < c.peaks.size(); ++i) {
      EXPECT_EQ(events[i].first, "waveform:tile");
      const auto& payload = events[i].second;
      // Keys in this order: jobId, tileIndex, peaksB64.
      EXPECT_EQ(payload.begin().key(), "jobId");
      EXPECT_EQ(payload["jobId"], job.value());
      EXPECT_EQ(payload["tileIndex"], i);
      const auto peaks = decode_peaks(payload["peaksB64"]);
      ASSERT_EQ(peaks.size(), c.peaks[i]) << c.file << " tile " << i;
      // A 1 kHz sine at 1/8 amplitude: 16 samples per bucket, two whole periods, so each peak is
      // 0.3 × 0.125/√2 + 0.7 × 0.125.
      for (std::size_t p = 1; p + 1 < peaks.size(); ++p) {
        ASSERT_NEAR(peaks[p], 0.3 * 0.125 / std::sqrt(2.0) + 0.7 * 0.125, 2e-3) << p;
      }
    }
    EXPECT_EQ(events.back().first, "waveform:complete");
    EXPECT_EQ(events.back().second, (Json{{"jobId", job.value()}}));
  }
  // Nothing waits between the last event and this check, so a job has to leave the table before it
  // reports its end.
  EXPECT_TRUE(state_.jobs->jobs.empty());
}

TEST_F(WaveformJobs, JobNumbersAreTakenOnlyByStartsThatPass) {
  const auto sine = MediaFixtures::get("sine_6s.wav").string();
  auto first = start({sine, std::nullopt, 30, 500});
  ASSERT_TRUE(first.ok());
  recorder_.until_end();
  // Skips "wf-"; stoull then stops at the next dash, so "wf-12-0000000005" gives 12.
  const auto number = [](const std::string& id) { return std::stoull(id.substr(3)); };

  // Each refusal comes back from the start itself, with its exact text. An empty second path
  // counts as a path that was given, unlike nullopt, and is refused as not found.
  const struct {
    velmiran::StartWaveformArgs args;
    std::string error;
  } refusals[] = {
      {{"/nowhere.wav", std::nullopt, 30, 500}, "source file not found: /nowhere.wav"},
      {{"", std::nullopt, 30, 500}, "source file not found: "},
      {{sine, "", 30, 500}, "source file not found: "},
      {{sine, "/nowhere.wav", 30, 500}, "source file not found: /nowhere.wav"},
      {{sine, std::nullopt, 1e9, 500}, "tileDurationSec too large: at most 3600 s"},
      {{sine, std::nullopt, 0.0, 500}, "tileDurationSec too small: at least 0.1 s"},
      {{sine, std::nullopt, -1, 500}, "tileDurationSec too small: at least 0.1 s"},
      {{sine, std::nullopt, 1e-9, 500}, "tileDurationSec too small: at least 0.1 s"},
      {{sine, std::nullopt, 30, 4294967295u}, "peaksPerSec too large: at most 8000"},
      {{sine, std::nullopt, 30, 0}, "peaksPerSec too small: at least 1"},
  };
  for (const auto& r : refusals) {
    auto refused = start(r.args);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().value, r.error);
  }
  // A state in which no FFmpeg has been set: the arguments are good, but the start is still
  // refused.
  velmiran::FfmpegState unresolved;
  auto no_ffmpeg = velmiran::proxy_start_waveform_extraction(
      state_, unresolved, {sine, std::nullopt, 30, 500}, recorder_.sink());
  EXPECT_EQ(no_ffmpeg.error().value,
            "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");

  // recorder_ already holds the first job's final event and would not wait for this one.
  Recorder recorder;
  auto second = velmiran::proxy_start_waveform_extraction(
      state_, ffmpeg_, {sine, std::nullopt, 30, 500}, recorder.sink());
  ASSERT_TRUE(second.ok());
  // Eleven refused starts lie between the two jobs, ten from the table and one without FFmpeg, and
  // none of them used up a number.
  EXPECT_EQ(number(second.value()), number(first.value()) + 1);
  recorder.until_end();
}

// At 1 pps the 6.5 s source gives a tile of 4 peaks, then 2.5 s that need 3, the last bucket being
// only half full. A source without audio sends no tile and goes straight to the final event.
TEST_F(WaveformJobs, EdgeGridsAndSources) {
  const auto sine = MediaFixtures::get("sine_6500ms.wav").string();
  const struct {
    const char* name;
    velmiran::StartWaveformArgs args;
    std::vector<std::size_t> peaks;  // per tile
    const char* last_event;
  } cases[] = {
      // One peak a second.
      {"pps 1", {sine, std::nullopt, 4.0, 1}, {4, 3}, "waveform:complete"},
      // No audio stream: an empty waveform, no failure.
      {"video only",
       {MediaFixtures::get("h264_silent.mp4").string(), std::nullopt, 30, 500},
       {},
       "waveform:complete"},
      // The source minus itself is silence.
      {"minus itself", {sine, sine, 3.0, 500}, {1500, 1500, 250}, "waveform:complete"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto job = velmiran::proxy_start_waveform_extraction(state_, ffmpeg_, c.args, recorder.sink());
    ASSERT_TRUE(job.ok()) << c.name;
    const auto events = recorder.until_end();
    ASSERT_EQ(events.size(), c.peaks.size() + 1) << c.name;
    for (std::size_t i = 0; i < c.peaks.size(); ++i) {
      const auto peaks = decode_peaks(events[i].second["peaksB64"]);
      EXPECT_EQ(peaks.size(), c.peaks[i]) << c.name;
      if (c.args.secondary_source_path) {
        // Compared with exact zero: adding a 16-bit sample to its own negative leaves no
        // remainder, provided that the mix scales neither input.
        for (const float peak : peaks) ASSERT_EQ(peak, 0.0f) << c.name;
      }
    }
    EXPECT_EQ(events.back().first, c.last_event) << c.name << ": " << events.back().second;
  }
}

TEST_F(WaveformJobs, FfmpegFailureIsAnErrorNotAnEmptyWaveform) {
  const auto junk = testing_support::temporary_home.fresh_folder("waveform-junk") / "junk.wav";
  // The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
  // FFmpeg opens the file.
  std::ofstream(junk, std::ios::binary) << std::string(4096, '\x5a');
  auto job = start({junk.string(), std::nullopt, 30, 500});
  // The file exists, so the start passes; the failure can only show up later, as an event.
  ASSERT_TRUE(job.ok());
  const auto events = recorder_.until_end();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "waveform:error");
  const auto message = events[0].second["message"].get<std::string>();
  // The exit code makes up the first line and FFmpeg's own error text follows it.
  EXPECT_TRUE(message.starts_with("ffmpeg exited with code 1\n")) << message;
  EXPECT_NE(message.find("Invalid data found when processing input"), std::string::npos);
  EXPECT_TRUE(state_.jobs->jobs.empty());
}

TEST_F(WaveformJobs, CancelKillsFfmpegAndReportsCancelled) {
  HangingFfmpeg hanging;
  auto job = velmiran::proxy_start_waveform_extraction(
      state_, hanging.state, {MediaFixtures::get("sine_6s.wav").string(), std::nullopt, 30, 500},
      recorder_.sink());
  ASSERT_TRUE(job.ok());
  ASSERT_EQ(state_.jobs->jobs.size(), 1u);
  // Keeps a share in the child process, because the cancel removes the job's entry from the table.
  const auto child = state_.jobs->jobs.begin()->second.child;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(velmiran::proxy_cancel_waveform_extraction(state_, job.value()).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Checked without waiting: the entry is gone by the time the cancel returns.
  EXPECT_TRUE(state_.jobs->jobs.empty());
  EXPECT_TRUE(child->wait().killed);

  const auto events = recorder_.until_end();
  // The cancel gives one final event, with no tile before it and no "waveform:complete" after it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "waveform:error");
  EXPECT_EQ(events[0].second.begin().key(), "jobId");
  EXPECT_TRUE(events[0].second["message"].get<std::string>().starts_with("cancelled\n"));

  // Unknown or ended jobs: nothing to do.
  EXPECT_TRUE(velmiran::proxy_cancel_waveform_extraction(state_, job.value()).ok());
  EXPECT_TRUE(velmiran::proxy_cancel_waveform_extraction(state_, "wf-99-0").ok());
}

// Drives the extraction below the job table, with handlers of its own, to set the flag at a known
// moment. Tiles of 1 s from a 6.5 s source would make seven; only index 0 may arrive.
TEST_F(WaveformJobs, NoTileGoesOutOnceTheCancelFlagIsSet) {
  std::vector<std::uint32_t> tiles;
  std::string failure;
  bool ended = false;
  // The flag belongs to the run, which is known only after the spawn has returned, while the first
  // tile may come earlier. The handler therefore spins until the test has stored the pointer here.
  std::atomic<std::atomic<bool>*> cancel{nullptr};
  velmiran::WaveformHandlers handlers{[&](std::uint32_t index, std::string) {
                                        tiles.push_back(index);
                                        while (!cancel.load()) std::this_thread::yield();
                                        cancel.load()->store(true);  // after the first tile
                                      },
                                      [&](std::string message) { failure = std::move(message); },
                                      [&] { ended = true; }};
  auto run = velmiran::spawn_waveform_extraction(
      system_ffmpeg, {MediaFixtures::get("sine_6500ms.wav").string(), std::nullopt, 1.0, 100},
      std::move(handlers));
  ASSERT_TRUE(run.ok());
  // Releases a handler that is waiting for the pointer; without this store it would spin forever.
  cancel.store(run.value().job.cancel.get());
  // The results are read right after this without a lock, so the handlers have to be done when
  // finish() returns.
  run.value().finish();
  EXPECT_EQ(tiles, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(failure.starts_with("cancelled\n")) << failure;
  EXPECT_FALSE(ended);
}

// The state dies at the end of the inner block while its job still runs. The recorder and the
// child handle are declared outside, so both can be examined afterwards.
TEST_F(WaveformJobs, EndingTheStateEndsRunningJobsQuietly) {
  HangingFfmpeg hanging;
  Recorder recorder;
  std::shared_ptr<velmiran::platform::ChildProcess> child;
  {
    velmiran::WaveformState state;
    auto job = velmiran::proxy_start_waveform_extraction(
        state, hanging.state, {MediaFixtures::get("sine_6s.wav").string(), std::nullopt, 30, 500},
        recorder.sink());
    ASSERT_TRUE(job.ok());
    child = state.jobs->jobs.begin()->second.child;
  }
  EXPECT_TRUE(child->wait().killed);
  // No final event is expected, so the wait runs into its short timeout and returns an empty list.
  EXPECT_TRUE(recorder.until_end(100ms).empty());
}

// Sends the commands as JSON through the app, which finds the two states by their type among those
// it manages. The hanging fake lets a started job stay in the table until it is cancelled.
TEST(WaveformCommands, AnswerThroughTheDispatcher) {
  shell::App app(testing_support::embedded_context(), {});
  HangingFfmpeg hanging;
  auto ffmpeg = std::make_shared<velmiran::FfmpegState>();
  velmiran::ffmpeg_state_set(*ffmpeg, {hanging.fake.ffmpeg(), hanging.fake.ffprobe(), "5.1", true,
                                       velmiran::FfmpegSource::system});
  app.manage(ffmpeg);
  auto state = std::make_shared<velmiran::WaveformState>();
  app.manage(state);
  // Expects the answer to be there as soon as the command is sent. It suits the starts, which do
  // not wait for FFmpeg, but not the cancel further down.
  const auto call = [&app](const std::string& command, Json args) {
    testing_support::SentInvoke sent(app, command, std::move(args));
    EXPECT_TRUE(sent.answered()) << command << " runs on the calling thread";
    return sent.wait().value_or(testing_support::Answer{false, "no answer"});
  };

  const auto missing = call(
      "proxy_start_waveform_extraction",
      {{"args", {{"sourcePath", "/nowhere.wav"}, {"tileDurationSec", 30}, {"peaksPerSec", 500}}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "source file not found: /nowhere.wav");

  // A FIFO would hold FFmpeg forever: refused before it starts.
  const auto fifo = testing_support::temporary_home.fresh_folder("waveform-command") / "f.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto refused = call(
      "proxy_start_waveform_extraction",
      {{"args", {{"sourcePath", fifo.string()}, {"tileDurationSec", 30}, {"peaksPerSec", 500}}}});
  EXPECT_EQ(refused.value, "Ce média n'est pas un fichier ordinaire : " + fifo.string());
  // The fake logs its calls, so this covers both refusals above: neither got as far as running
  // FFmpeg.
  EXPECT_TRUE(hanging.fake.calls().empty());

  // The record may come as an array in field order.
  const auto started =
      call("proxy_start_waveform_extraction",
           {{"args", Json::array({MediaFixtures::get("sine_6s.wav").string(), nullptr, 30, 500})}});
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_TRUE(started.value.get<std::string>().starts_with("wf-"));
  // The null in second place stands for no second source, and the job is now running in the table.
  EXPECT_EQ(state->jobs->jobs.size(), 1u);
  // The cancel waits for FFmpeg to exit: it answers from the blocking pool, not the main thread.
  testing_support::SentInvoke cancel(app, "proxy_cancel_waveform_extraction",
                                     Json{{"jobId", started.value}});
  const auto cancelled = cancel.wait(false, 10s);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->ok);
  // Success carries no data: the value is JSON null.
  EXPECT_EQ(cancelled->value, Json());
  EXPECT_TRUE(state->jobs->jobs.empty());
}

}  // namespace

/*
 * Tests the audio export first as a list of FFmpeg arguments and then as real runs. The argument
 * test joins the list into one string and starts no process. The runs go through
 * `run_audio_export` with the fixture's state and a sink that stores progress events, after which
 * the tests look at the destination, the events and any temporary files. Cancelling works through
 * the same state: the export runs in a second thread, and the test cancels it once the first event
 * has arrived.
 */
#include "export/audio_export.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "export/export_media.hpp"

namespace {

using namespace export_testing;
using velmiran::AudioExportArgs;

// `in` and `out` are positions in the source in seconds, not a start and a length. The last field
// is left empty; a test that wants a particular audio track sets `embedded_audio_index`
// afterwards.
AudioExportArgs extract(std::string input, double in, double out, std::string format, double gain,
                        std::string dest) {
  return {std::move(input), in, out, std::move(format), gain, std::move(dest), std::nullopt};
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

TEST(AudioExportArgs, SeekLengthGainAndCodec) {
  struct Case {
    AudioExportArgs args;
    std::string expected;
  };
  auto indexed = extract("in.mkv", 1.25, 3, "wav", 2.0, "o.wav");
  indexed.embedded_audio_index = 3;
  // A negative start is raised to 0 before the length is taken, so -4 to 2.5 gives 2.5 seconds,
  // not 6.5; 1.25 to 3 gives 1.75. A gain of 1.0005 is close enough to 1 to drop the volume
  // filter, while 1.002 keeps it. The format is matched by case, so "MP3" gets the PCM codec. A
  // tiny gain is written as 0.00001, without an exponent.
  const Case cases[] = {
      {extract("in.mp4", -4, 2.5, "mp3", 1.0005, "o.mp3"),
       "-y -nostdin -ss 0.000 -i file:in.mp4 -map 0:a:0 -vn -sn -dn -t 2.500 -ac 2 -ar 48000 -c:a "
       "libmp3lame -b:a 320k -progress pipe:2 -nostats /t/x"},
      {indexed,
       "-y -nostdin -ss 1.250 -i file:in.mkv -map 0:a:3 -vn -sn -dn -t 1.750 -af volume=2 -ac 2 "
       "-ar "
       "48000 -c:a pcm_s16le -progress pipe:2 -nostats /t/x"},
      {extract("a", 0, 1, "MP3", 1.002, "o"),
       "-y -nostdin -ss 0.000 -i file:a -map 0:a:0 -vn -sn -dn -t 1.000 -af volume=1.002 -ac 2 -ar "
       "48000 -c:a pcm_s16le -progress pipe:2 -nostats /t/x"},
      {extract("a", 0, 1, "wav", 0.00001, "o"),
       "-y -nostdin -ss 0.000 -i file:a -map 0:a:0 -vn -sn -dn -t 1.000 -af volume=0.00001 -ac 2 "
       "-ar "
       "48000 -c:a pcm_s16le -progress pipe:2 -nostats /t/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(velmiran::audio_export_args(c.args, "/t/x")), c.expected);
  }
}

// Collects the events of one run. The sink captures `this`, so the object must outlive the export
// that calls it.
struct Progress {
  std::mutex lock;
  std::vector<shell::Json> seen;
  std::promise<void> first;
  velmiran::EventSink sink() {
    return [this](std::string_view name, const shell::Json& payload) {
      EXPECT_EQ(name, "audio-export-progress");
      std::lock_guard guard(lock);
      // A promise can be set only once and throws the second time, so it is set just for the first
      // event. The lock covers both this test and the insertion after it.
      if (seen.empty()) first.set_value();
      seen.push_back(payload);
    };
  }
};

class AudioExport : public ExportTest {
 protected:
  velmiran::AudioExportState state_;
};

TEST_F(AudioExport, WritesTheExtractWithItsGain) {
  const auto source = sine_wav(work_.path(), "source.wav", 2, 1, 0.25);
  const auto out = work_.path() / "extract.wav";
  Progress progress;
  auto done = velmiran::run_audio_export(
      state_, ffmpeg_, extract(source.string(), 0.5, 1.5, "wav", 2, out.string()), progress.sink());
  ASSERT_TRUE(done.ok()) << done.error().value;
  EXPECT_TRUE(done.value());
  const auto chunks = riff_chunks(out);
  EXPECT_EQ(read_le<std::uint16_t>(chunks.at("fmt "), 14), 16);  // 16-bit PCM
  // 0.5 to 1.5 is one second: 48,000 frames of two channels with two bytes each.
  EXPECT_EQ(chunks.at("data").size(), 48'000u * 4);
  const auto samples = decode_stereo(out);
  // The 0.25 given to `sine_wav` times the gain of 2 makes a peak of 0.5. One division by √2 turns
  // the peak of a sine into its RMS, the other is the 3 dB that FFmpeg takes off when it spreads
  // mono over two channels, so about 0.25 is expected.
  EXPECT_NEAR(channel_rms(samples, 0, 0, 48'000), 0.5 / std::sqrt(2.0) / std::sqrt(2.0), 0.01);
  ASSERT_FALSE(progress.seen.empty());
  for (const auto& event : progress.seen) {
    EXPECT_EQ(event["totalSec"], 1.0);
    EXPECT_LE(event["processedSec"].get<double>(), 1.0);
  }
  // The last event must report exactly the full length, so that a progress display ends at its
  // total.
  EXPECT_EQ(progress.seen.back()["processedSec"], 1.0);
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(AudioExport, RefusalsAndFailuresLeaveNothing) {
  const auto source = sine_wav(work_.path(), "source.wav", 1);
  const auto out = work_.path() / "extract.wav";
  // An empty stretch, a reversed one, and one that becomes empty only after its start is raised
  // from -2 to 0. The last shows that the comparison uses the raised start.
  for (const auto& [in, end] : {std::pair{0.5, 0.5}, std::pair{0.8, 0.2}, std::pair{-2.0, 0.0}}) {
    EXPECT_EQ(velmiran::run_audio_export(state_, ffmpeg_,
                                         extract(source.string(), in, end, "wav", 1, out.string()),
                                         Progress().sink())
                  .error()
                  .value,
              "La fin de l'extrait doit suivre son début.");
  }
  const auto failed = velmiran::run_audio_export(
      state_, ffmpeg_,
      extract((work_.path() / "missing.wav").string(), 0, 1, "wav", 1, out.string()),
      Progress().sink());
  // The error is a fixed first line followed by FFmpeg's own output, which names the cause.
  const auto text = failed.error().value.get<std::string>();
  EXPECT_TRUE(text.starts_with("FFmpeg a échoué (export audio).\n")) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(AudioExport, CancelAnswersFalseAndKeepsTheDestinationUntouched) {
  const auto source = sine_wav(work_.path(), "long.wav", 240, 2);
  const auto out = work_.path() / "extract.mp3";
  { std::ofstream(out) << "earlier"; }
  Progress progress;
  // The launch policy matters: a deferred task would not start before `get`, and the wait for the
  // first event would never end.
  auto running = std::async(std::launch::async, [&] {
    return velmiran::run_audio_export(
        state_, ffmpeg_, extract(source.string(), 0, 240, "mp3", 1, out.string()), progress.sink());
  });
  // The first event proves that the export is under way, so the cancel meets a running export. The
  // 240-second source leaves time for it.
  progress.first.get_future().wait();
  velmiran::cancel_audio_export(state_);
  auto done = running.get();
  // Cancelling is not an error: the result is a success that holds false, where a finished export
  // holds true.
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(done.value());
  std::ifstream kept(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier");
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_TRUE(state_.running.empty());
}

}  // namespace

// The waveform of a take file, read natively from WAVs made at test time by FFmpeg: a tone then
// silence on the first channel, under every sample format a take may be written in.
#include "export/take_peaks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "platform/child_process.hpp"
#include "support/app_support.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

// 1 s at 48 kHz: a 1 kHz tone of amplitude 0.5 for 0.5 s, then silence, on the first channel;
// the other channels hold a louder tone that must not show.
constexpr const char* tone_then_silence = "if(lt(t,0.5),0.5*sin(2*PI*1000*t),0)";
// Its 0.9 exceeds every tolerance below, so a reader that mixed the channels or stepped through
// the samples with the wrong stride would fail the comparison with 0.5.
constexpr const char* other_channel = "0.9*sin(2*PI*300*t)";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before a caller hands the path to the reader. An existing file is truncated.
void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TakePeaks : public ::testing::Test {
 protected:
  // The WAV of the tone and silence with `channels` channels in `codec`.
  fs::path made(const std::string& codec, int channels) {
    // aevalsrc takes one expression per channel, separated by "|": three channels give the tone,
    // then the louder tone twice. The quotes put around the whole in the FFmpeg argument keep its
    // commas from being read as filter separators.
    std::string expression = tone_then_silence;
    for (int c = 1; c < channels; ++c) expression += std::string("|") + other_channel;
    const auto file = folder_.path() / (codec + "-" + std::to_string(channels) + ".wav");
    std::string spawn_error;
    const auto run = velmiran::platform::run_to_end(
        {testing_support::system_ffmpeg.string(), "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='" + expression + "':s=48000:d=1", "-c:a", codec, file.string()},
        20s, spawn_error);
    // An EXPECT, because GoogleTest's fatal assertions cannot be used in a function that returns a
    // value. The test goes on after a failure here, with a path that leads to no file.
    EXPECT_TRUE(fs::exists(file)) << spawn_error << run.stderr_text;
    return file;
  }

  fs::path file(const std::string& name, std::string_view bytes) {
    const auto path = folder_.path() / name;
    write_file(path, bytes);
    return path;
  }

  testing_support::TempDir folder_;
};

// Tone slots read about 0.5 (less one step of an 8-bit sample), silent slots 0.
void expect_tone_then_silence(const velmiran::TakePeaks& read, std::size_t tone_slots,
                              double tolerance) {
  // The loop runs over the slots that were read, so an empty list would pass: callers check the
  // number of slots first. A failed ASSERT leaves only this helper, not the calling test.
  for (std::size_t slot = 0; slot < read.peaks.size(); ++slot) {
    const double expected = slot < tone_slots ? 0.5 : 0.0;
    ASSERT_NEAR(read.peaks[slot], expected, tolerance) << "slot " << slot;
  }
}

TEST_F(TakePeaks, TheFirstChannelsToneAndSilenceShowInEverySampleFormat) {
  // Each tolerance leaves room for one quantization step: 1/128 ≈ 0.0078 for 8 bits under 0.01,
  // 1/32768 ≈ 0.00003 for 16 bits under 1e-4, and 1/8388608 ≈ 0.00000012 for 24 bits under 1e-6.
  struct Case {
    const char* codec;
    int channels;
    double tolerance;
  };
  // Three channels make FFmpeg write an extensible header.
  const Case cases[] = {{"pcm_f32le", 1, 1e-6}, {"pcm_f64le", 1, 1e-6}, {"pcm_s16le", 2, 1e-4},
                        {"pcm_s24le", 1, 1e-6}, {"pcm_s32le", 2, 1e-6}, {"pcm_u8", 1, 0.01},
                        {"pcm_f32le", 3, 1e-6}, {"pcm_s16le", 3, 1e-4}};
  for (const auto& [codec, channels, tolerance] : cases) {
    SCOPED_TRACE(std::string(codec) + " × " + std::to_string(channels));
    // At 200 slots per second a slot covers 48000 / 200 = 240 samples, five whole cycles of the 1
    // kHz tone. Each tone slot therefore holds a crest, and the tone ends exactly on the boundary
    // after slot 99.
    const auto read = velmiran::read_take_peaks(made(codec, channels), 200);
    ASSERT_TRUE(read.ok()) << read.error().value;
    EXPECT_DOUBLE_EQ(read.value().duration, 1.0);
    ASSERT_EQ(read.value().peaks.size(), 200u);
    expect_tone_then_silence(read.value(), 100, tolerance);
  }
}

TEST_F(TakePeaks, SlotsFollowTheAskedResolutionAndATakeCutShortIsReadAsFarAsItGoes) {
  const auto wav = made("pcm_f32le", 1);
  const auto coarse = velmiran::read_take_peaks(wav, 3);
  ASSERT_TRUE(coarse.ok()) << coarse.error().value;
  // Slots of 16,000 samples: the second straddles the tone's end.
  ASSERT_EQ(coarse.value().peaks.size(), 3u);
  // Samples 16,000 to 31,999 hold tone only up to 24,000. The slot still reads 0.5, since it keeps
  // the largest value and not an average.
  EXPECT_NEAR(coarse.value().peaks[1], 0.5, 1e-6);
  EXPECT_EQ(coarse.value().peaks[2], 0.0f);

  // A take whose writing stopped at 0.75 s, its header still announcing the whole second.
  const auto bytes = read_file(wav);
  // 12,000 mono samples of 4 bytes are the last 0.25 s of the file. The 36,000 samples left make
  // 0.75 s, or 150 slots of 240.
  const auto cut = file("cut.wav", std::string_view(bytes).substr(0, bytes.size() - 12000 * 4));
  const auto read = velmiran::read_take_peaks(cut, 200);
  ASSERT_TRUE(read.ok()) << read.error().value;
  // The duration follows the samples present, not the length the header announces.
  EXPECT_DOUBLE_EQ(read.value().duration, 0.75);
  ASSERT_EQ(read.value().peaks.size(), 150u);
  expect_tone_then_silence(read.value(), 100, 1e-6);
}

TEST_F(TakePeaks, FilesThatAreNoReadableWavGiveTheirFrenchReason) {
  const auto wav = read_file(made("pcm_s16le", 1));
  const auto data_at = wav.find("data");
  ASSERT_NE(data_at, std::string::npos);
  // Everything before the data chunk: a complete "fmt " chunk with no samples after it.
  const auto header = wav.substr(0, data_at);
  const auto fmt_at = wav.find("fmt ");
  // The "fmt " chunk moved after the data.
  const auto data_first =
      wav.substr(0, fmt_at) + wav.substr(data_at) + wav.substr(fmt_at, data_at - fmt_at);
  // A well-formed WAV whose coding is not among those read, so it gets past the header checks and
  // is refused for its format.
  const auto alaw = made("pcm_alaw", 1);
  // The cut header keeps the 8 bytes of the chunk's id and size but only 10 bytes of its body,
  // fewer than the 16 a PCM format needs. Moving the chunk after the data gives the same reason,
  // so the format has to be known before the samples are reached.
  const std::pair<fs::path, std::string> cases[] = {
      {file("notes.txt", "ceci n'est pas du son, mais un texte assez long"),
       "ce fichier n'est pas un WAV"},
      {file("short.wav", "RIFF"), "ce fichier n'est pas un WAV"},
      {file("header-cut.wav", wav.substr(0, fmt_at + 8 + 10)), "en-tête WAV incomplet"},
      {file("data-first.wav", data_first), "en-tête WAV incomplet"},
      {file("no-data.wav", header), "aucune donnée audio dans ce WAV"},
      {alaw, "format WAV non pris en charge"},
      {folder_.path() / "absent.wav",
       "Fichier de prise introuvable : " + (folder_.path() / "absent.wav").string()},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.filename().string());
    const auto read = velmiran::read_take_peaks(path, 200);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().value, reason);
  }
  // A folder exists but is no regular file, so it gets its own reason and not the one for an
  // absent take.
  const auto folder = velmiran::read_take_peaks(folder_.path(), 200);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().value, "Fichier de prise illisible : " + folder_.path().string() +
                                      " (ce n'est pas un fichier)");
}

TEST_F(TakePeaks, TheCommandAnswersThePeaksAsLittleEndianFloatsInBase64) {
  shell::App app(testing_support::embedded_context(), {});
  const auto wav = made("pcm_f32le", 1);
  // Sends the command and waits for its answer. When none comes, a failed answer with the text "no
  // answer" takes its place, so the checks report it and no empty optional is read.
  const auto answer = [&](Json args) {
    testing_support::SentInvoke sent(app, "get_take_peaks", std::move(args));
    EXPECT_TRUE(sent.handled());
    return sent.wait().value_or(testing_support::Answer{false, "no answer"});
  };

  const auto read = answer({{"filePath", wav.string()}, {"peaksPerSec", 200}});
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_DOUBLE_EQ(read.value["duration"].get<double>(), 1.0);
  const auto bytes = velmiran::base64_decode(read.value["peaksB64"].get<std::string>());
  ASSERT_TRUE(bytes.ok());
  // The size must hold before the memcpy below, which reads exactly 800 bytes.
  ASSERT_EQ(bytes.value().size(), 200u * 4);
  velmiran::TakePeaks decoded;
  decoded.peaks.resize(200);
  // Copies the bytes straight into native floats, which gives the right values on a little-endian
  // machine.
  std::memcpy(decoded.peaks.data(), bytes.value().data(), 200 * 4);
  expect_tone_then_silence(decoded, 100, 1e-6);

  // 0 and 8001 lie just outside the accepted range of 1 to 8000. The relative path is refused for
  // its form, before the question of whether such a file exists.
  const std::pair<Json, std::string> refused[] = {
      {{{"filePath", "prises/take.wav"}, {"peaksPerSec", 200}},
       "Chemin de prise invalide : prises/take.wav"},
      {{{"filePath", wav.string()}, {"peaksPerSec", 0}}, "peaksPerSec hors limites : de 1 à 8000"},
      {{{"filePath", wav.string()}, {"peaksPerSec", 8001}},
       "peaksPerSec hors limites : de 1 à 8000"},
  };
  for (const auto& [args, reason] : refused) {
    const auto refusal = answer(args);
    EXPECT_FALSE(refusal.ok);
    EXPECT_EQ(refusal.value, reason);
  }
}

}  // namespace

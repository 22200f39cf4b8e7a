/*
 * Renders a voice track over an instrumental into a 16-bit stereo WAV and checks the result sample
 * by sample. Constant input tracks make each expected sample a simple sum: voice level times
 * envelope gain, plus instrumental level, scaled by 32767. The fixture passes the arguments to the
 * renderer and collects its progress events, while small helpers make the inputs and read the
 * output bytes. The other tests cover refused arguments, and the sweeping and discarding of
 * rendered files in their shared folder.
 */
#include "export/custom_vo_render.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "export/export_media.hpp"

namespace {

using namespace export_testing;
using velmiran::CustomVoRenderArgs;

// A constant stereo track at `level`, 48 kHz float.
fs::path constant_wav(const fs::path& folder, const std::string& name, double level,
                      double seconds) {
  const auto path = folder / name;
  const auto value = std::to_string(level);
  // The same expression on both sides of the bar gives two equal channels. Float samples keep
  // levels such as 0.5 and 0.25 exact, so the sums checked later are not blurred by the input
  // format.
  ffmpeg_make({"-f", "lavfi", "-i",
               "aevalsrc=" + value + "|" + value + ":s=48000:d=" + std::to_string(seconds), "-c:a",
               "pcm_f32le", path.string()});
  return path;
}

std::string file_bytes(const fs::path& file) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int16_t left_sample(const std::string& wav, std::size_t frame) {
  // Skips the 44-byte header, then 4 bytes per frame: 16 bits left, 16 bits right. Frame 48,000
  // therefore starts at byte 192,044.
  return read_le<std::int16_t>(wav, 44 + 4 * frame);
}

// Runs renders through the fixture's FFmpeg and keeps their progress payloads.
class CustomVoRender : public ExportTest {
 protected:
  velmiran::Result<std::string> render(CustomVoRenderArgs args) {
    return velmiran::render_custom_vo(ffmpeg_, args, [this](std::string_view name, const auto& p) {
      EXPECT_EQ(name, "custom-vo-render://progress");
      progress_.push_back(p);
    });
  }
  // Grows over all the renders of one test and is not cleared between them, so a count must be
  // checked before the next render.
  std::vector<shell::Json> progress_;
};

TEST_F(CustomVoRender, VoiceUnderItsEnvelopePlusInstrumental) {
  const auto voice = constant_wav(work_.path(), "voice.wav", 0.5, 2.5);
  const auto instrumental = constant_wav(work_.path(), "inst.wav", 0.25, 3.5);
  // The voice lasts 2.5 s and the instrumental 3.5 s in a render of 3 s, so one ends early and the
  // other is cut. Envelope points are a time in seconds and a gain. Before the first point the
  // voice plays at gain 1.
  auto rendered = render({voice.string(), instrumental.string(), {{1, 0}, {2, 0}}, 3});
  ASSERT_TRUE(rendered.ok()) << rendered.error().value;
  const fs::path output = rendered.value();
  EXPECT_EQ(output.parent_path().filename(), "velmiran-custom-vo");
  EXPECT_EQ(output.extension(), ".wav");
  const auto wav = file_bytes(output);
  // 3 s at 48,000 frames per second, 4 bytes per frame, after the header.
  ASSERT_EQ(wav.size(), 44u + 144'000 * 4);
  // The length is given because the literal holds zero bytes, which would otherwise end the
  // string. The sizes are little-endian: 576,000 data bytes, and 576,036 for the RIFF size, which
  // also counts the 36 header bytes that follow it.
  const std::string header(
      "RIFF\x24\xca\x08\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00"
      "\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x10\x00"
      "data\x00\xca\x08\x00",
      44);
  EXPECT_EQ(wav.substr(0, 44), header);
  EXPECT_EQ(left_sample(wav, 0), 24575);  // 0.75 × 32767, truncated
  EXPECT_EQ(left_sample(wav, 47'999), 24575);
  EXPECT_EQ(left_sample(wav, 48'000), 8191);  // the voice silenced
  EXPECT_EQ(left_sample(wav, 95'999), 8191);
  EXPECT_EQ(left_sample(wav, 96'000), 24575);            // back to 1 at the last point
  EXPECT_EQ(left_sample(wav, 120'000), 8191);            // the voice has ended
  EXPECT_EQ(read_le<std::int16_t>(wav, 44 + 2), 24575);  // right channel
  // Progress every sixth block of 4,096 frames; none at the end.
  ASSERT_EQ(progress_.size(), 5u);
  EXPECT_EQ(progress_[0]["processedSec"], 24'576 / 48'000.0);
  EXPECT_EQ(progress_[0]["totalSec"], 3.0);

  // A ramp: half the voice at frame 24,000; sums beyond full scale are clamped.
  auto ramp = render({voice.string(), instrumental.string(), {{0, 1}, {1, 0}}, 1});
  // Gain is interpolated between points: 0.5 × 0.5 + 0.25 = 0.5, and 0.5 × 32767 is truncated to
  // 16383.
  EXPECT_EQ(left_sample(file_bytes(ramp.value()), 24'000), 16383);
  const auto loud = constant_wav(work_.path(), "loud.wav", 0.8, 1);
  // 0.8 + 0.25 = 1.05 would overflow 16 bits, so it is held at 32767.
  auto clipped = render({loud.string(), instrumental.string(), {}, 0.5});
  EXPECT_EQ(left_sample(file_bytes(clipped.value()), 100), 32767);
  auto empty = render({voice.string(), instrumental.string(), {}, 0});
  // A duration of zero is not an error: the file is a header without samples.
  EXPECT_EQ(file_bytes(empty.value()).size(), 44u);
}

TEST_F(CustomVoRender, RefusalsAndFailuresLeaveNoFile) {
  const auto voice = constant_wav(work_.path(), "voice.wav", 0.5, 0.5);
  const auto missing = (work_.path() / "missing.wav").string();
  // One point more than the accepted maximum.
  std::vector<velmiran::CustomVoEnvelopePoint> too_many(65'537, {1, 1});
  struct Case {
    CustomVoRenderArgs args;
    std::string error;
  };
  // The envelope cases are a gain above 4, a negative gain, a time that is not a number, times
  // running backwards, and too many points. At 192,000 bytes per second, 22,370 s need
  // 4,295,040,000 bytes, more than a 32-bit WAV size can hold; 22,369 s would still fit.
  const Case cases[] = {
      {{voice.string(), voice.string(), {{0, 4.01}}, 1}, "Enveloppe audio invalide."},
      {{voice.string(), voice.string(), {{0, -0.5}}, 1}, "Enveloppe audio invalide."},
      {{voice.string(), voice.string(), {{NAN, 1}}, 1}, "Enveloppe audio invalide."},
      {{voice.string(), voice.string(), {{2, 1}, {1, 1}}, 1}, "Enveloppe audio invalide."},
      {{voice.string(), voice.string(), too_many, 1}, "Enveloppe audio invalide."},
      {{voice.string(), voice.string(), {}, NAN}, "Durée invalide."},
      {{voice.string(), voice.string(), {}, 22'370}, "Durée trop longue pour un WAV."},
      {{missing, voice.string(), {}, 1}, "Lecture d'une piste audio impossible."},
  };
  for (const auto& c : cases) {
    auto rendered = render(c.args);
    EXPECT_FALSE(rendered.ok());
    // Reads the error only when there is one, so a render that wrongly succeeds does not stop the
    // remaining cases.
    if (!rendered.ok()) {
      EXPECT_EQ(rendered.error().value, c.error);
    }
  }
  // Accepted limits: a gain of 4, 65,536 points, two times on one frame in either order.
  too_many.pop_back();
  EXPECT_TRUE(render({voice.string(), voice.string(), too_many, 0.1}).ok());
  // 0.00001 s is 0.48 of a frame, so both points fall on frame 0. Their seconds run backwards, yet
  // the order is judged by frame and accepted.
  EXPECT_TRUE(render({voice.string(), voice.string(), {{0.00001, 4}, {0, 1}}, 0.1}).ok());
  const auto folder = velmiran::custom_vo_folder().value();
  std::size_t kept = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++kept;
  // The two files come from the two accepted renders, so the refused and failed ones left nothing
  // behind.
  EXPECT_EQ(kept, 2u);
}

TEST_F(CustomVoRender, SweepAndDiscard) {
  const auto folder = velmiran::custom_vo_folder().value();
  fs::create_directories(folder / "sub");
  const auto now = fs::file_time_type::clock::now();
  const auto aged = [&](const std::string& name, int seconds) {
    std::ofstream(folder / name) << "x";
    // The stream is closed at the end of the line above, so no later write can reset the time set
    // here.
    fs::last_write_time(folder / name, now - std::chrono::seconds(seconds));
  };
  aged("old.wav", 86'401);
  aged("day.wav", 86'400);
  aged("old.WAV", 90'000);
  aged("old.txt", 90'000);
  // Passing the same now that dated the files makes the limit exact: 86,401 s is over a day and
  // goes, 86,400 s is one day and stays. The extension match is case-sensitive, and other files
  // and folders are kept.
  velmiran::sweep_stale_custom_vo(folder, now);
  EXPECT_FALSE(fs::exists(folder / "old.wav"));
  EXPECT_TRUE(fs::exists(folder / "day.wav"));
  EXPECT_TRUE(fs::exists(folder / "old.WAV"));
  EXPECT_TRUE(fs::exists(folder / "old.txt"));
  EXPECT_TRUE(fs::exists(folder / "sub"));

  std::ofstream(folder / "sub" / "a.wav") << "x";
  // Wrong case, a subfolder, another extension, another folder and a relative path. The last two
  // name files this test never made, yet they are refused, so the place is checked before
  // existence.
  for (const auto& refused : {folder / "old.WAV", folder / "sub" / "a.wav", folder / "old.txt",
                              work_.path() / "day.wav", fs::path("day.wav")}) {
    EXPECT_EQ(velmiran::discard_custom_vo_file(refused.string()).error().value, "Chemin refusé.")
        << refused;
  }
  EXPECT_TRUE(velmiran::discard_custom_vo_file((folder / "day.wav").string()).ok());
  // Discarding a file that is already gone succeeds, so a repeated call is harmless.
  EXPECT_TRUE(velmiran::discard_custom_vo_file((folder / "day.wav").string()).ok());
  EXPECT_FALSE(fs::exists(folder / "day.wav"));
}

}  // namespace

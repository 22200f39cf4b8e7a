/*
 * Checks how the hardware encoder family is found and stored. The first tests run the detection on
 * fake FFmpeg programs that record their arguments, so the exact list of runs is compared: one
 * listing of encoders, then test encodes in the order NVENC, QSV, AMF until one works. The later
 * tests go through the app, where the detection keeps asking for the FFmpeg path until it is there
 * and then stores the family in the shared state. When nothing works, the answer is the CPU.
 */
#include "ffmpeg/hwaccel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/setup.hpp"
#include "support/app_support.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

using testing_support::FakeFfmpeg;
using velmiran::HwAccel;
using Calls = std::vector<std::vector<std::string>>;

const std::vector<std::string> listing = {"ffmpeg", "-hide_banner", "-encoders"};

std::vector<std::string> test_encode(const std::string& encoder) {
  // Half a second of black at 10 frames per second is 5 frames. The source is generated and the
  // null output discards the result, so the run needs no media file and leaves none behind.
  return {"ffmpeg", "-hide_banner", "-f", "lavfi", "-i", "color=black:s=320x240:d=0.5:r=10",
          "-c:v",   encoder,        "-f", "null",  "-"};
}

TEST(DetectHwEncoder, EachMachineAndTheRunsItTakes) {
  // The expected runs show when candidates are skipped: the "amf" row goes straight to AMF, and
  // "software" has no test encode at all. A crash in the NVENC encode only moves on to QSV, but a
  // crash of the listing ends the detection with the CPU.
  const struct {
    const char* scenario;
    HwAccel family;
    Calls calls;
  } cases[] = {
      {"nvenc", HwAccel::nvenc, {listing, test_encode("h264_nvenc")}},
      {"qsv", HwAccel::qsv, {listing, test_encode("h264_nvenc"), test_encode("h264_qsv")}},
      {"amf", HwAccel::amf, {listing, test_encode("h264_amf")}},
      {"amf-last",
       HwAccel::amf,
       {listing, test_encode("h264_nvenc"), test_encode("h264_qsv"), test_encode("h264_amf")}},
      {"cpu", HwAccel::cpu, {listing, test_encode("h264_nvenc"), test_encode("h264_qsv")}},
      {"crash-nvenc", HwAccel::qsv, {listing, test_encode("h264_nvenc"), test_encode("h264_qsv")}},
      // Videotoolbox is never a candidate of the detection.
      {"videotoolbox", HwAccel::cpu, {listing}},
      {"software", HwAccel::cpu, {listing}},
      {"crash", HwAccel::cpu, {listing}},
  };
  for (const auto& c : cases) {
    FakeFfmpeg fake(c.scenario);
    EXPECT_EQ(velmiran::detect_hw_encoder(fake.ffmpeg()), c.family) << c.scenario;
    EXPECT_EQ(fake.calls(), c.calls) << c.scenario;
  }
}

TEST(DetectHwEncoder, HangingRunsAreStoppedAndCountAsFailed) {
  // Only the hanging run meets the short limit: the listing before a hanging test encode has
  // room for a loaded machine.
  using std::chrono::milliseconds;
  // A stopped listing ends the detection, so one run is recorded. A stopped test encode moves on
  // to the next candidate, so "hang-encode" meets its 300 ms limit twice, about 0.6 s in all.
  const struct {
    const char* scenario;
    velmiran::DetectionLimits limits;
    Calls calls;
  } cases[] = {
      {"hang", {.listing = milliseconds(300), .test_encode = milliseconds(300)}, {listing}},
      {"hang-encode",
       {.listing = milliseconds(30'000), .test_encode = milliseconds(300)},
       {listing, test_encode("h264_nvenc"), test_encode("h264_qsv")}},
  };
  for (const auto& c : cases) {
    FakeFfmpeg fake(c.scenario);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(velmiran::detect_hw_encoder(fake.ffmpeg(), c.limits), HwAccel::cpu) << c.scenario;
    // The bound is loose but still proves that a hanging program was not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.scenario;
    EXPECT_EQ(fake.calls(), c.calls) << c.scenario;
  }
}

TEST(DetectHwEncoder, AnFfmpegThatCannotStartGivesCpu) {
  EXPECT_EQ(velmiran::detect_hw_encoder("/nonexistent/ffmpeg"), HwAccel::cpu);
}

// Debian's own build on this machine (no GPU): its listing names NVENC and QSV, both fail.
TEST(DetectHwEncoder, TheSystemBuildHereIsCpu) {
  EXPECT_EQ(velmiran::detect_hw_encoder("/usr/bin/ffmpeg"), HwAccel::cpu);
}

TEST(HwAccelNames, AsTheLogPrintsThem) {
  EXPECT_EQ(velmiran::hwaccel_name(HwAccel::videotoolbox), "Videotoolbox");
  EXPECT_EQ(velmiran::hwaccel_name(HwAccel::nvenc), "Nvenc");
  EXPECT_EQ(velmiran::hwaccel_name(HwAccel::qsv), "Qsv");
  EXPECT_EQ(velmiran::hwaccel_name(HwAccel::amf), "Amf");
  EXPECT_EQ(velmiran::hwaccel_name(HwAccel::cpu), "Cpu");
}

class Detection : public ::testing::Test {
 protected:
  Detection() {
    // The detection looks its states up through the app, so both must be managed before it runs.
    // The members are already built here, although app_ is declared last.
    app_.manage(hwaccel_);
    app_.manage(ffmpeg_);
  }

  // Runs the detection as the thread does, the FFmpeg path coming from `ffmpeg`. Answers the
  // family, the lines it logged and how often the path was asked for.
  struct Outcome {
    HwAccel family;
    std::string printed;
    int asks;
  };
  // Wraps the path source to count the asks and captures the log for the length of the call. An
  // empty optional from `ffmpeg` means that FFmpeg is not ready yet.
  Outcome detect(const std::function<std::optional<std::filesystem::path>()>& ffmpeg,
                 velmiran::DetectionPolling polling) {
    int asks = 0;
    const log_test::CapturedLog log;
    const auto family = velmiran::detect_and_store(
        app_,
        [&] {
          ++asks;
          return ffmpeg();
        },
        polling);
    return {family, log.messages("velmiran::hwaccel"), asks};
  }

  // Shared with the app, so a test can read what the detection stored or put a value in place
  // itself.
  std::shared_ptr<velmiran::HwAccelState> hwaccel_ = std::make_shared<velmiran::HwAccelState>();
  std::shared_ptr<velmiran::FfmpegState> ffmpeg_ = std::make_shared<velmiran::FfmpegState>();
  shell::App app_{testing_support::embedded_context(), {.windows = false}};
};

TEST_F(Detection, ReadsAsCpuUntilStored) {
  // An empty `detected` reads as Cpu; tests that must tell "not stored" from "stored as Cpu" look
  // at the field itself.
  EXPECT_EQ(velmiran::hwaccel_current(*hwaccel_), HwAccel::cpu);
  hwaccel_->detected = HwAccel::qsv;
  EXPECT_EQ(velmiran::hwaccel_current(*hwaccel_), HwAccel::qsv);
}

TEST_F(Detection, FfmpegReadyAtOnce) {
  FakeFfmpeg fake("nvenc");
  // With a pause of 10 s between asks, a wait before the first one would be plain to see.
  const auto outcome =
      detect([&] { return std::optional(fake.ffmpeg()); }, {std::chrono::seconds(10), 600});
  EXPECT_EQ(outcome.family, HwAccel::nvenc);
  EXPECT_EQ(outcome.asks, 1);
  EXPECT_EQ(outcome.printed, "[hwaccel] detected encoder: Nvenc\n");
  EXPECT_EQ(velmiran::hwaccel_current(*hwaccel_), HwAccel::nvenc);
}

TEST_F(Detection, FfmpegNeverReadyGivesCpuAfterTheLastAsk) {
  const auto outcome = detect([] { return std::optional<std::filesystem::path>(); },
                              {std::chrono::milliseconds(1), 5});
  EXPECT_EQ(outcome.family, HwAccel::cpu);
  EXPECT_EQ(outcome.asks, 6) << "max_failures + 1 asks";
  EXPECT_EQ(outcome.printed, "[hwaccel] detected encoder: Cpu\n");
  EXPECT_EQ(hwaccel_->detected, HwAccel::cpu) << "stored, not merely read as Cpu";
}

TEST_F(Detection, FfmpegReadyLaterIsProbedWithinOneInterval) {
  FakeFfmpeg fake("qsv");
  int asks = 0;
  // Three empty answers and then a path make four asks, with three pauses of 20 ms between them.
  const auto outcome = detect(
      [&]() -> std::optional<std::filesystem::path> {
        if (++asks <= 3) return std::nullopt;
        return fake.ffmpeg();
      },
      {std::chrono::milliseconds(20), 600});
  EXPECT_EQ(outcome.family, HwAccel::qsv);
  EXPECT_EQ(outcome.asks, 4);
  EXPECT_EQ(velmiran::hwaccel_current(*hwaccel_), HwAccel::qsv);
}

// The thread's own body, reading the app's FfmpegState: FFmpeg stored after start-up.
TEST_F(Detection, TheThreadWaitsForTheAppsFfmpeg) {
  FakeFfmpeg fake("amf");
  // The checks before the join are EXPECT, not ASSERT: leaving the test early would destroy a
  // joinable thread, which ends the whole program.
  std::thread detection([this] { velmiran::hwaccel_detect_thread(app_); });
  // Long enough for the thread to start and find no FFmpeg in the state.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(velmiran::hwaccel_current(*hwaccel_), HwAccel::cpu) << "nothing stored yet";
  EXPECT_FALSE(hwaccel_->detected.has_value());
  // Storing the install from this thread is what lets the detection go on, so it has to come
  // before the join.
  velmiran::ffmpeg_state_set(
      *ffmpeg_, {fake.ffmpeg(), fake.ffprobe(), "5.1.9", true, velmiran::FfmpegSource::system});
  detection.join();
  EXPECT_EQ(velmiran::hwaccel_current(*hwaccel_), HwAccel::amf);
}

}  // namespace

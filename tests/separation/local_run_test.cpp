// Local separation runs with the runtime stand-in installed from the download host: real stems,
// each of its failure modes, pipelines, and a cancel that ends the whole process group.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/private_temp.hpp"
#include "separation/local/install.hpp"
#include "separation/local/run.hpp"
#include "support/local_sep_rig.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::error_of;
using testing_support::LocalSepRig;
using velmiran::LocalSepChild;
using namespace velmiran::local_sep;

// 16-bit stereo samples of a WAV file written by the stand-in or by ffmpeg (44-byte header).
std::vector<std::int16_t> samples(const fs::path& wav) {
  // The samples start 8 bytes after the "data" tag, past the tag itself and its 4-byte length.
  // With a 44-byte header the tag sits at 36, so reading begins at 44. Searching for the tag keeps
  // this right when another chunk comes before it.
  std::ifstream in(wav, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto text = bytes.str();
  const auto data = text.find("data");
  std::vector<std::int16_t> values((text.size() - data - 8) / 2);
  std::memcpy(values.data(), text.data() + data + 8, values.size() * 2);
  return values;
}

// Whether a process runs a command line holding `needle` (NUL-separated arguments).
std::vector<pid_t> processes_running(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only the entries of /proc with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << cmdline.rdbuf();
    std::ifstream stat(entry.path() / "stat");
    std::string stat_line;
    std::getline(stat, stat_line);
    // In stat the state letter follows the command name in parentheses, so ") Z " marks a process
    // that has ended but was not yet reaped. It does not count as running.
    const bool zombie = stat_line.find(") Z ") != std::string::npos;
    if (!zombie && text.str().find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Each test gets its own rig and slot. The input mix is made once for the suite and is only read.
class LocalSepRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Left = A + B, right = A - B: A is the centre ("voice"), B the rest.
    input_ = testing_support::temporary_home.fresh_folder("local-sep-input") / "mix.wav";
    std::string error;
    // Both tones are halved before they are combined: L = 0.5A + 0.5B and R = 0.5A - 0.5B. So (L +
    // R) / 2 gives back 0.5A and (L - R) / 2 gives 0.5B.
    const auto run = velmiran::platform::run_to_end(
        {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=f=440:d=2:sample_rate=44100", "-f", "lavfi", "-i",
         "sine=f=1500:d=2:sample_rate=44100", "-filter_complex",
         "[0][1]amerge=inputs=2,pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0-0.5*c1", "-c:a", "pcm_s16le",
         input_.string()},
        30s, error);
    ASSERT_EQ(run.exit.code, 0) << error << run.stderr_text;
  }

  void SetUp() override {
    // A mode inherited from the surrounding environment would otherwise change what the runs do.
    unsetenv("VELMIRAN_SEPARATOR_MODE");
    ASSERT_TRUE(ensure_runtime(rig_.context()).ok());
    ASSERT_TRUE(ensure_model(rig_.context(), "m1").ok());
  }
  void TearDown() override { unsetenv("VELMIRAN_SEPARATOR_MODE"); }

  // Blocks until the run has ended, so a test that acts during a run must call it from another
  // thread. The stem id is fixed, which gives every run in a test the same output names.
  velmiran::Result<shell::Json> separate(std::optional<std::string> pipeline = std::nullopt,
                                         std::string model = "m1") {
    return start_separation(rig_.context(), slot_,
                            {"project-1", std::move(model), input_.string(), "stem-1", pipeline});
  }

  fs::path stems() const { return rig_.data() / "media" / "stems" / "project-1"; }

  static inline fs::path input_;
  LocalSepRig rig_{"local-sep-run"};
  LocalSepChild slot_;
};

TEST_F(LocalSepRun, SeparatesTheCentreFromTheRest) {
  const auto result = separate();
  ASSERT_TRUE(result.ok()) << error_of(result);
  EXPECT_EQ(result.value().dump(), R"({"instrumental":")" + (stems() / "stem-1.wav").string() +
                                       R"(","vocals":")" +
                                       (stems() / "stem-1-vocals.wav").string() + R"("})");
  const auto mix = samples(input_);
  const auto vocals = samples(stems() / "stem-1-vocals.wav");
  const auto rest = samples(stems() / "stem-1.wav");
  ASSERT_EQ(vocals.size(), mix.size());
  ASSERT_EQ(rest.size(), mix.size());
  double voice_energy = 0;
  double rest_energy = 0;
  // Samples are interleaved, so each step takes one left and right pair. The tolerance of 1
  // absorbs rounding: L = 101 and R = 100 have a centre of 100.5, which the integer division makes
  // 100.
  for (std::size_t i = 0; i + 1 < mix.size(); i += 2) {
    // The centre is (L + R) / 2 on both channels, the rest its opposite halves.
    EXPECT_NEAR(vocals[i], (mix[i] + mix[i + 1]) / 2, 1) << i;
    EXPECT_EQ(vocals[i], vocals[i + 1]);
    EXPECT_NEAR(rest[i], -rest[i + 1], 1) << i;
    voice_energy += double(vocals[i]) * vocals[i];
    rest_energy += double(rest[i]) * rest[i];
  }
  EXPECT_GT(voice_energy, 1e9);
  // A silent rest would pass the opposite-halves check, since 0 equals -0; this sum rules it out.
  // Over 88,200 frames, 1e9 asks for a root mean square of only about 106.
  EXPECT_GT(rest_energy, 1e9);
  const auto progress = rig_.events("local-separation://progress");
  ASSERT_EQ(progress.size(), 6u);
  EXPECT_EQ(
      progress.front().payload.dump(),
      R"({"phase":"loading","chunk":0,"chunkCount":4,"percent":0,"stage":0,"stageCount":0,"stageLabel":""})");
  EXPECT_EQ(progress.back().payload["phase"], "finalizing");
}

TEST_F(LocalSepRun, EachModeOfTheRuntimeGivesItsResult) {
  struct Case {
    const char* mode;
    const char* error;  // "" for success
    std::size_t events;
  };
  for (const auto& [mode, error, events] : {
           Case{"fail", "sidecar failed: boom", 0},
           Case{"garbage", "", 6},
           Case{"flood-stderr", "", 6},
           Case{"badutf8", "", 7},
       }) {
    setenv("VELMIRAN_SEPARATOR_MODE", mode, 1);
    // The rig keeps events from one run to the next, so without this the counts would add up
    // across the modes.
    rig_.clear_events();
    const auto started = std::chrono::steady_clock::now();
    const auto result = separate();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << mode;
    // Success is mapped to the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(result.ok() ? "" : error_of(result), error) << mode;
    const auto progress = rig_.events("local-separation://progress");
    EXPECT_EQ(progress.size(), events) << mode;
    for (const auto& event : progress) {
      // Seven is the number of keys in a full progress payload, from phase to stageLabel. Whatever
      // else the runtime prints must not produce an event of another shape.
      EXPECT_EQ(event.payload.size(), 7u) << mode << event.payload.dump();
    }
    // The "fail" mode sends no events, and back() on an empty vector is undefined.
    if (events) {
      EXPECT_EQ(progress.back().payload["phase"], "finalizing") << mode;
    }
  }
}

TEST_F(LocalSepRun, CancelEndsTheWholeGroupAndRemovesTheOutputs) {
  // Set before the second thread starts, because changing the environment while another thread
  // reads it is a data race.
  setenv("VELMIRAN_SEPARATOR_MODE", "hang", 1);
  auto running = std::async(std::launch::async, [&] { return separate(); });
  ASSERT_TRUE(rig_.wait_for("local-separation://progress",
                            [](const auto& events) { return !events.empty(); }));
  // The first event shows that the runtime is up; the pause leaves it time to start its own child.
  std::this_thread::sleep_for(200ms);
  // The explicit length of 10 (5 + 1 + 4) keeps the NUL between the arguments; without it the
  // needle would end at "sleep". The literal is split because "\01000" would be read as the octal
  // escape \010 followed by "00".
  ASSERT_FALSE(processes_running(std::string("sleep\0"
                                             "1000",
                                             10))
                   .empty());
  // These stand for outputs caught half-way. The cancel must remove the finished name as well as
  // the ".part" names, as the empty folder below requires.
  for (const auto* name : {"stem-1.wav", "stem-1.wav.part", "stem-1-vocals.wav.part"}) {
    std::ofstream(stems() / name) << "partial";
  }
  auto cancel = velmiran::lowered_flag();
  cancel_separation(slot_, cancel);
  EXPECT_TRUE(cancel->load());
  // get() would block without limit, so the run must first prove to be over within 5 seconds.
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(error_of(running.get()), "canceled");
  EXPECT_TRUE(processes_running(std::string("sleep\0"
                                            "1000",
                                            10))
                  .empty())
      << "the runtime's own child ends with it";
  EXPECT_TRUE(fs::is_empty(stems()));
  // Nothing left to cancel: only the flag.
  cancel_separation(slot_, cancel);
}

TEST_F(LocalSepRun, PipelinesAndMissingPieces) {
  // The pipeline's second stage needs this model; SetUp installs only m1.
  ASSERT_TRUE(ensure_model(rig_.context(), "m2").ok());
  const auto result = separate("p1", "");
  ASSERT_TRUE(result.ok()) << error_of(result);
  const auto progress = rig_.events("local-separation://progress");
  std::vector<std::string> labels;
  for (const auto& event : progress) {
    // Repeats in a row collapse into one label: m1, m1, m2 gives m1, m2. A return to m1 after m2
    // would add a third label and fail the comparison.
    if (event.payload["stageCount"] == 2 &&
        (labels.empty() || labels.back() != event.payload["stageLabel"])) {
      labels.push_back(event.payload["stageLabel"]);
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_FALSE(
      fs::exists(velmiran::platform::private_temp_dir().value() / "velmiran-pipeline-stem-1.json"));

  EXPECT_EQ(error_of(separate("nope", "")), "pipeline not found: nope");
  // With no pipeline the model id is used, and an empty one is refused as malformed before any
  // question of installation.
  EXPECT_EQ(error_of(separate(std::nullopt, "")), "invalid id: ");
  EXPECT_EQ(error_of(separate(std::nullopt, "m3")), "model not installed (run ensure_model first)");
  // Done last, because no later run in this test could succeed. m1 is still installed, so the
  // runtime is the only missing piece.
  fs::remove_all(rig_.data() / "runtime" / "separator-py");
  EXPECT_EQ(error_of(separate()), "runtime not installed (run ensure_runtime first)");
}

}  // namespace

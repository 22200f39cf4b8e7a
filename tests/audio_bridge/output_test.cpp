/*
 * Sends the audio output commands through the application's dispatcher and checks their JSON
 * answers, with virtual cards in place of real ones. A client reserves a generation, configures an
 * output with it, and closes with the same or a later one; an older number is refused as stale.
 * The tests keep a handle on the same virtual output as the controller, so they can also count the
 * streams it built. The last test skips the dispatcher and encodes records directly.
 */
#include "audio_bridge/output.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "audio_bridge/records.hpp"
#include "audio_engine/output_virtual.hpp"
#include "commands/dispatcher.hpp"
#include "support/app_support.hpp"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::SentInvoke;
using namespace velmiran::audio;

Json audio_error(const char* code, const char* message) {
  return {{"code", code}, {"message", message}};
}

// The application's dispatcher over a controller whose only host plays into two virtual cards.
class OutputCommands : public ::testing::Test {
 protected:
  // Only card b has its rate set here, to 44100, which is the figure the capabilities and the
  // effective output must show later. The second argument of set_devices makes a the default card.
  OutputCommands() {
    VirtualDevice a{"a", "Carte A"};
    VirtualDevice b{"b", "Carte B"};
    b.default_config.rate = 44'100;
    output_->set_devices({a, b}, "a");
    // The host list shares output_ with the fixture, so what the commands do is visible to the
    // tests through that pointer.
    app_.manage(std::make_shared<velmiran::NativeAudioState>(
        std::make_shared<OutputHosts>(OutputHosts{output_})));
  }

  // Sends one command and waits for its answer. A timeout becomes a failed Answer with its own
  // text, so the caller's comparison fails with a message and no empty optional is read.
  Answer call(const std::string& command, Json body = Json::object()) {
    SentInvoke sent(app_, command, std::move(body));
    EXPECT_TRUE(sent.handled()) << command;
    return sent.wait().value_or(Answer{false, "no answer in time"});
  }

  // The null sample rate leaves the choice to the card: on alsa:b the effective rate comes out as
  // 44100.
  static Json selection(const char* key) {
    return {{"host", "alsa"},
            {"deviceKey", key},
            {"channels", {0, 1}},
            {"sampleRate", nullptr},
            {"buffer", {{"kind", "default"}}}};
  }

  // Declared before app_, so it exists when the constructor body hands it over and is destroyed
  // after the application.
  std::shared_ptr<VirtualOutput> output_ = std::make_shared<VirtualOutput>(true);
  shell::App app_{testing_support::embedded_context(), {}};
};

// Follows one output through its life, each step relying on the state the step before it left.
TEST_F(OutputCommands, ListReserveConfigurePollAndClose) {
  const auto listed = call("audio_list_outputs", {{"host", "alsa"}});
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(listed.value, Json::parse(R"([
      {"key": "alsa:a", "name": "Carte A", "host": "alsa", "isDefault": true, "ambiguous": false},
      {"key": "alsa:b", "name": "Carte B", "host": "alsa", "isDefault": false, "ambiguous": false}
  ])"));

  const auto capabilities = call("audio_output_capabilities", {{"selection", selection("alsa:b")}});
  ASSERT_TRUE(capabilities.ok) << capabilities.value;
  EXPECT_EQ(capabilities.value, Json::parse(R"({"formats": [{"channels": 2, "minRate": 8000,
      "maxRate": 384000, "minBuffer": 16, "maxBuffer": 16384, "sampleFormat": "f32"}],
      "defaultRate": 44100, "defaultChannels": 2, "driverPanel": false})"));

  // Reserving claims generation 10 before anything is opened. The configure call then carries the
  // same number, which counts as current.
  EXPECT_EQ(call("audio_reserve_output", {{"generation", 10}}).value, nullptr);
  const auto configured =
      call("audio_configure_output", {{"selection", selection("alsa:b")}, {"generation", 10}});
  ASSERT_TRUE(configured.ok) << configured.value;
  EXPECT_EQ(configured.value.at("phase"), "ready");
  EXPECT_EQ(configured.value.at("generation"), 10);
  EXPECT_EQ(configured.value.at("effective").at("deviceKey"), "alsa:b");
  EXPECT_EQ(configured.value.at("effective").at("sampleRate"), 44'100);
  // The request is kept as it was sent, with its null sample rate, next to the rate that was
  // really chosen.
  EXPECT_EQ(configured.value.at("effective").at("requested"), selection("alsa:b"));
  EXPECT_EQ(configured.value.at("latency").at("underruns"), nullptr);
  EXPECT_EQ(configured.value.at("error"), nullptr);
  const auto polled = call("audio_snapshot");
  ASSERT_TRUE(polled.ok);
  EXPECT_EQ(polled.value.at("effective"), configured.value.at("effective"));
  EXPECT_EQ(call("audio_test_output").value, nullptr);
  EXPECT_EQ(call("audio_completion_sound", {{"selection", selection("alsa:b")}}).value, nullptr);

  // 9 is older than the configured 10, so the close is refused. 11 was never reserved, yet it
  // closes the output because it is newer.
  const auto stale = call("audio_close_probe", {{"generation", 9}});
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.value, audio_error("staleGeneration", "Ce choix audio a été remplacé."));
  EXPECT_EQ(call("audio_close_probe", {{"generation", 11}}).value, nullptr);
  const auto closed = call("audio_snapshot").value;
  EXPECT_EQ(closed.at("phase"), "closed");
  EXPECT_EQ(closed.at("effective"), nullptr);
  EXPECT_EQ(closed.at("latency"), nullptr);
}

// The steps share one controller and depend on their order. After 5 is reserved, 5 again is
// accepted and 4 is refused. While a recording is active, even the newer 6 and 7 are refused, but
// the completion sound still answers without an error.
TEST_F(OutputCommands, GenerationsAndRecordingRefusals) {
  const auto invalid = audio_error("staleGeneration", "Identifiant de demande audio invalide.");
  const auto replaced = audio_error("staleGeneration", "Ce choix audio a été remplacé.");
  const auto recording =
      audio_error("recordingActive", "Terminez la prise avant de changer la sortie audio.");
  const struct {
    const char* command;
    Json body;
    Json answer;
  } steps[] = {
      {"audio_reserve_output", {{"generation", 0}}, invalid},
      {"audio_reserve_output", {{"generation", 9007199254740992u}}, invalid},
      {"audio_reserve_output", {{"generation", 5}}, nullptr},
      {"audio_reserve_output", {{"generation", 5}}, nullptr},
      {"audio_reserve_output", {{"generation", 4}}, replaced},
      {"audio_configure_output", {{"selection", selection("alsa:a")}, {"generation", 4}}, replaced},
      {"audio_set_recording_active", {{"active", true}}, nullptr},
      {"audio_reserve_output", {{"generation", 6}}, recording},
      {"audio_close_probe", {{"generation", 7}}, recording},
      {"audio_completion_sound", {{"selection", selection("alsa:a")}}, nullptr},
      {"audio_set_recording_active", {{"active", false}}, nullptr},
      {"audio_reserve_output", {{"generation", 9007199254740991u}}, nullptr},
  };
  // The accepted generations run from 1 to 9007199254740991, which is 2^53 − 1, the largest
  // integer that a JavaScript number holds with no neighbour rounding to it. The first two steps
  // try 0 and 2^53, just outside either end.
  for (const auto& step : steps) {
    const auto answer = call(step.command, step.body);
    EXPECT_EQ(answer.value, step.answer) << step.command << " " << step.body;
    // A null expected answer stands for success, so one column of the table gives both the value
    // and the outcome.
    EXPECT_EQ(answer.ok, step.answer.is_null()) << step.command << " " << step.body;
  }
  EXPECT_EQ(output_->streams_built(), 0u) << "refused claims and recordings open nothing";
}

// JSON has no NaN or infinity, so a non-finite measure is written as null, just like one that was
// never set. The finite 4.5 shows that real values still pass.
TEST(OutputRecords, AbsentAndNonFiniteValuesAreNull) {
  OutputLatencyStats stats;
  stats.generation = 3;
  stats.buffer_ms = std::nan("");
  stats.output_median_ms = 4.5;
  stats.observed_seconds = INFINITY;
  stats.underruns = 7;  // never written: the bridge counts none
  AudioEngineSnapshot snapshot;
  snapshot.phase = OutputPhase::error;
  snapshot.latency = stats;
  snapshot.error = AudioError{AudioErrorCode::device_missing, "Sortie absente."};
  EXPECT_EQ(encode(snapshot), Json::parse(R"({"generation": 0, "phase": "error",
      "effective": null, "latency": {"generation": 3, "bufferMs": null, "outputMedianMs": 4.5,
      "outputMinMs": null, "outputMaxMs": null, "observedSeconds": null, "underruns": null,
      "reportedIncidents": 0, "realtimeDenied": false}, "recording": false,
      "playbackActive": false, "error": {"code": "deviceMissing", "message": "Sortie absente."}})"));
  // Only the buffer and the rate are set. The rest of the expected text is what a default
  // selection holds: the alsa host, no device key and channels 0 and 1.
  OutputSelection fixed;
  fixed.buffer.fixed_frames = 256;
  fixed.sample_rate = 48'000;
  EXPECT_EQ(encode(fixed), Json::parse(R"({"host": "alsa", "deviceKey": null, "channels": [0, 1],
      "sampleRate": 48000, "buffer": {"kind": "fixed", "frames": 256}})"));
}

}  // namespace

// The engine controller over the clock-driven virtual host: the generation gate, the queue,
// the probe output and its failures, the test tone, the completion sound and the player and
// recording flags.
#include "audio_engine/controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>

#include "audio_engine/frames.hpp"
#include "audio_engine/output_virtual.hpp"
#include "eventually.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A controller over two virtual devices, "a" being the default and "b" running at 44.1 kHz. The
// output is declared before the controller because start() uses it while the controller is being
// built. The rig keeps its own pointer to the output so that tests can count streams, read
// captures and inject errors behind the controller's back.
struct Rig {
  std::shared_ptr<VirtualOutput> output = std::make_shared<VirtualOutput>(true);
  AudioController controller;

  Rig() : controller(start()) {}
  AudioController start() {
    VirtualDevice a{"a", "Carte A"};
    VirtualDevice b{"b", "Carte B"};
    b.default_config.rate = 44'100;
    output->set_devices({a, b}, "a");
    return *start_controller(std::make_shared<OutputHosts>(OutputHosts{output}));
  }
};

// Selects a device by its full key, which carries the host prefix: virtual device "a" is "alsa:a".
OutputSelection named(std::string key) {
  OutputSelection s;
  s.device_key = std::move(key);
  return s;
}

// A claim succeeds when its number is at least the current one, so 5 can be claimed twice and 4 is
// then stale. Zero and numbers above max_engine_value share the stale code but have their own
// message.
TEST(ControllerTest, GenerationGate) {
  Rig rig;
  const auto& c = rig.controller;
  EXPECT_TRUE(c.claim_output_generation(5));
  EXPECT_TRUE(c.claim_output_generation(5));
  EXPECT_EQ(c.claim_output_generation(4).error(),
            (AudioError{AudioErrorCode::stale_generation, "Ce choix audio a été remplacé."}));
  EXPECT_TRUE(c.claim_output_generation(6));
  EXPECT_EQ(c.output_generation(), 6u);
  const AudioError invalid{AudioErrorCode::stale_generation,
                           "Identifiant de demande audio invalide."};
  EXPECT_EQ(c.claim_output_generation(0).error(), invalid);
  EXPECT_EQ(c.claim_output_generation(max_engine_value + 1).error(), invalid);
  EXPECT_TRUE(rig.controller.recording_active(true));
  // Recording is checked even for a number that would otherwise win: 100 is refused and the
  // generation stays at 6.
  EXPECT_EQ(c.claim_output_generation(100).error().code, AudioErrorCode::recording_active);
  EXPECT_EQ(c.output_generation(), 6u);
  EXPECT_EQ(c.configure_output(named("alsa:a"), 7).error().code, AudioErrorCode::recording_active);
  EXPECT_EQ(rig.output->streams_built(), 0u) << "a refused claim queues nothing";
  EXPECT_TRUE(rig.controller.recording_active(false));
  // The upper limit itself is accepted, and the cleared recording flag no longer stands in the
  // way.
  EXPECT_TRUE(c.claim_output_generation(max_engine_value));
}

// A claim made through one copy has to bind the other: after 9 through the first, 8 through the
// second is stale.
TEST(ControllerTest, CellStartsOnceAndHandsOutCopies) {
  auto output = std::make_shared<VirtualOutput>(true);
  ControllerCell cell(std::make_shared<OutputHosts>(OutputHosts{output}));
  const auto first = cell.get();
  const auto second = cell.get();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->claim_output_generation(9));
  EXPECT_EQ(second->output_generation(), 9u) << "one controller behind both copies";
  EXPECT_EQ(second->claim_output_generation(8).error().message, "Ce choix audio a été remplacé.");
}

TEST(ControllerTest, SnapshotConfigureAndClose) {
  Rig rig;
  const auto& c = rig.controller;
  auto idle = c.snapshot();
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->phase, OutputPhase::closed);
  EXPECT_EQ(idle->generation, 0u);
  EXPECT_FALSE(idle->effective || idle->latency || idle->error);

  // No claim comes before this call: configuring with generation 3 also makes 3 the current one.
  auto ready = c.configure_output(named("alsa:a"), 3);
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ(ready->phase, OutputPhase::ready);
  EXPECT_EQ(ready->generation, 3u);
  EXPECT_EQ(ready->effective->device_key, "alsa:a");
  ASSERT_TRUE(ready->latency);

  // Claiming 10 first makes the configure with 9 stale, so it fails on its number before its
  // device matters.
  ASSERT_TRUE(c.claim_output_generation(10));
  EXPECT_EQ(c.configure_output(named("alsa:b"), 9).error().message,
            "Ce choix audio a été remplacé.");
  auto bad = named("alsa:a");
  // The generation is current here, so the refusal comes from the channel choice. The snapshot
  // then reports both the reopened output and the error of the failed attempt.
  bad.channels = {0, 7};
  EXPECT_EQ(c.configure_output(bad, 10).error().code, AudioErrorCode::unsupported_config);
  auto after = c.snapshot();
  EXPECT_EQ(after->phase, OutputPhase::ready) << "the previous output is reopened";
  ASSERT_TRUE(after->error);
  EXPECT_EQ(after->effective->device_key, "alsa:a");

  // The median is read once with no retry, so the stream gets 1.1 s to gather latency readings
  // first.
  std::this_thread::sleep_for(1100ms);
  auto observed = c.snapshot();
  EXPECT_TRUE(observed->latency->output_median_ms);
  EXPECT_EQ(*observed->latency->output_median_ms, 10.0) << "the virtual device's latency";

  // The generation that is already current may close its own probe, and closing also clears the
  // error left by the failed configure.
  EXPECT_TRUE(c.close_probe(10));
  EXPECT_EQ(c.snapshot()->phase, OutputPhase::closed);
  EXPECT_FALSE(c.snapshot()->error);
}

TEST(ControllerTest, CloseProbeOfAnOlderGenerationChangesNothing) {
  Rig rig;
  ASSERT_TRUE(rig.controller.configure_output(named("alsa:a"), 8));
  // Generations are claimed in order; an older close arrives after a newer configure.
  EXPECT_EQ(rig.controller.close_probe(7).error().code, AudioErrorCode::stale_generation);
  EXPECT_EQ(rig.controller.snapshot()->phase, OutputPhase::ready);
}

// Without a configured output the tone is refused with an error that asks for a choice, not
// silently dropped.
TEST(ControllerTest, ToneNeedsAnOutputAndPlays) {
  Rig rig;
  EXPECT_EQ(
      rig.controller.test_output().error(),
      (AudioError{AudioErrorCode::device_missing, "Choisissez d’abord une sortie disponible."}));
  ASSERT_TRUE(rig.controller.configure_output(named("alsa:a"), 1));
  ASSERT_TRUE(rig.controller.test_output());
  float peak = 0.0f;
  // The capture fills as the virtual clock runs, so the peak is gathered over repeated polls. It
  // has to land between 0.049 and 0.05, which shows both that the tone plays and that its level is
  // capped.
  EXPECT_TRUE(eventually([&] {
    for (auto [l, r] : rig.output->latest_capture()->f32_frames()) peak = std::max(peak, l);
    return peak > 0.049f;
  }));
  EXPECT_LE(peak, 0.05f);
}

// Completion sounds are best effort: one that comes too late, or while a player is active, still
// answers with success but opens no stream.
TEST(ControllerTest, CompletionSoundRules) {
  Rig rig;
  const auto& c = rig.controller;
  EXPECT_TRUE(c.completion_sound(named("alsa:a"), std::chrono::steady_clock::now() - 2100ms));
  EXPECT_EQ(rig.output->streams_built(), 0u) << "too old: nothing plays";
  EXPECT_TRUE(c.completion_sound(named("alsa:a"), std::chrono::steady_clock::now()));
  EXPECT_EQ(rig.output->streams_built(), 1u) << "a completion stream without a probe";
  // The stream opened by the previous sound is still running and gets reused, so the count stays
  // at 1.
  EXPECT_TRUE(c.completion_sound(named("alsa:a"), std::chrono::steady_clock::now()));
  EXPECT_EQ(rig.output->streams_built(), 1u);
  // Taken once and kept, so the later checks follow this stream until it stops running.
  const auto capture = rig.output->latest_capture();
  EXPECT_TRUE(eventually([&] {
    float peak = 0.0f;
    for (auto [l, r] : capture->f32_frames()) peak = std::max(peak, std::fabs(l));
    return peak > 0.05f;
  }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(c.snapshot());
    return !capture->running;
  })) << "closed after 1.5 s";

  // The completion stream is closed by now, so an unchanged count means the player, not a reused
  // stream, kept a new one from opening.
  EXPECT_TRUE(c.playback_active(PlayerKind::project, true));
  EXPECT_TRUE(c.completion_sound(named("alsa:a"), std::chrono::steady_clock::now()));
  EXPECT_EQ(rig.output->streams_built(), 1u) << "a player holds the output";
}

// Walks through the exclusions in order: a file player closes the probe and blocks both a second
// player and a take, a project player lets a take start, and a running take blocks listing,
// capabilities, the tone and a new file player.
TEST(ControllerTest, PlayersAndRecording) {
  Rig rig;
  const auto& c = rig.controller;
  ASSERT_TRUE(c.configure_output(named("alsa:a"), 1));
  ASSERT_TRUE(c.playback_active(PlayerKind::file, true));
  auto held = c.snapshot();
  EXPECT_EQ(held->phase, OutputPhase::closed);
  EXPECT_TRUE(held->playback_active);
  EXPECT_EQ(c.playback_active(PlayerKind::project, true).error().message,
            "Arrêtez le lecteur avant de changer la sortie audio.");
  EXPECT_EQ(c.recording_active(true).error(),
            (AudioError{AudioErrorCode::device_busy,
                        "Fermez le test vidéo avant de démarrer une prise."}));
  EXPECT_TRUE(c.claim_output_generation(2)) << "the refused take leaves the flag clear";
  ASSERT_TRUE(c.playback_active(PlayerKind::file, false));
  EXPECT_EQ(c.snapshot()->phase, OutputPhase::closed) << "nothing reopens";
  ASSERT_TRUE(c.playback_active(PlayerKind::project, true));
  EXPECT_TRUE(c.recording_active(true)) << "a project player allows a take";
  // Releasing the player while the take goes on makes sure that the refusals below come from the
  // recording flag alone.
  ASSERT_TRUE(c.playback_active(PlayerKind::project, false));
  const AudioError recording{AudioErrorCode::recording_active,
                             "Terminez la prise avant de changer la sortie audio."};
  EXPECT_EQ(c.list_outputs(AudioHost::alsa).error(), recording);
  EXPECT_EQ(c.output_capabilities(named("alsa:a")).error(), recording);
  EXPECT_EQ(c.test_output().error(), recording);
  EXPECT_EQ(c.playback_active(PlayerKind::file, true).error(), recording);
}

// Each query gives up the probe's stream and opens a new one afterwards. The two listings and the
// capabilities query make three rebuilds, so the listing that fails for a missing host restores
// the probe too.
TEST(ControllerTest, ListingAndCapabilitiesRestoreTheProbe) {
  Rig rig;
  const auto& c = rig.controller;
  ASSERT_TRUE(c.configure_output(named("alsa:b"), 1));
  const auto built = rig.output->streams_built();
  auto listed = c.list_outputs(AudioHost::alsa);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0].is_default);
  EXPECT_EQ(c.list_outputs(AudioHost::wasapi).error().code, AudioErrorCode::host_unavailable);
  auto capabilities = c.output_capabilities(named("alsa:b"));
  ASSERT_TRUE(capabilities);
  EXPECT_EQ(capabilities->default_rate, 44'100u);
  EXPECT_EQ(rig.output->streams_built(), built + 3) << "reopened after each query";
  EXPECT_EQ(c.snapshot()->phase, OutputPhase::ready);
}

// The outcome depends on the failure and on the selection: a moved default is followed with a new
// stream, a driver error leaves the probe in the error phase, and a named device that disappears
// is reported as missing.
TEST(ControllerTest, ProbeFailuresAreRebuiltOrKept) {
  Rig rig;
  const auto& c = rig.controller;
  ASSERT_TRUE(c.configure_output(OutputSelection{}, 1));
  const auto built = rig.output->streams_built();
  rig.output->set_default("b");  // the default moved: rebuilt on it at 44.1 kHz
  // Holds the snapshot that met the condition, so the checks below look at that same state and not
  // at a later one.
  std::optional<AudioEngineSnapshot> rebuilt;
  EXPECT_TRUE(eventually([&] {
    rebuilt = *c.snapshot();
    return rebuilt->effective && rebuilt->effective->device_key == "alsa:b";
  }));
  EXPECT_EQ(rebuilt->phase, OutputPhase::ready);
  EXPECT_EQ(rebuilt->effective->device_key, "alsa:b");
  EXPECT_EQ(rebuilt->effective->sample_rate, 44'100u);
  EXPECT_EQ(rig.output->streams_built(), built + 1);

  // Unlike the moved default, this error is not repaired by a rebuild; it takes a new configure,
  // as generation 2 does below.
  rig.output->inject_error(DeviceErrorKind::invalid_argument);
  EXPECT_TRUE(eventually([&] { return c.snapshot()->phase == OutputPhase::error; }));
  auto failed = c.snapshot();
  EXPECT_EQ(failed->phase, OutputPhase::error);
  EXPECT_EQ(failed->error->message,
            "La sortie audio s’est arrêtée sur une erreur du pilote. Relancez la lecture ou "
            "choisissez une autre sortie.");
  ASSERT_TRUE(c.configure_output(named("alsa:a"), 2));
  rig.output->inject_error(DeviceErrorKind::device_gone);
  EXPECT_TRUE(eventually([&] { return c.snapshot()->error.has_value(); }));
  EXPECT_EQ(c.snapshot()->error->code, AudioErrorCode::device_missing);
}

// A host whose listing blocks until the test lets it go: keeps the controller busy.
class BlockingHost final : public OutputBackend {
 public:
  // One count_down opens the latch for good, so a later listing would return at once.
  mutable std::latch release{1};
  DeviceResult<DeviceList> devices() const override {
    release.wait();
    return DeviceList{};
  }
  DeviceResult<std::unique_ptr<OutputDeviceHandle>> default_device() const override {
    return std::unique_ptr<OutputDeviceHandle>();
  }
};

// One blocked listing occupies the controller while 32 snapshots fill the queue behind it. A
// further snapshot is then refused at once, whereas a player change waits for room.
TEST(ControllerTest, FullQueueRefusesTryOnceButWaitsForBlockingKinds) {
  auto host = std::make_shared<BlockingHost>();
  const auto c = *start_controller(std::make_shared<OutputHosts>(OutputHosts{host}));
  std::vector<std::jthread> waiting;
  waiting.emplace_back([&] { (void)c.list_outputs(AudioHost::alsa); });
  // Lets the controller take the listing off the queue first. Otherwise it could still hold a
  // place, and one of the 32 snapshots would be refused.
  std::this_thread::sleep_for(300ms);
  std::atomic<int> answered{0};
  for (int i = 0; i < 32; ++i) {
    waiting.emplace_back([&] {
      if (c.snapshot()) ++answered;
    });
  }
  std::this_thread::sleep_for(700ms);  // the 32 requests are queued
  EXPECT_EQ(c.snapshot().error(),
            (AudioError{AudioErrorCode::device_busy,
                        "Le moteur audio traite déjà plusieurs demandes. Réessayez."}));
  std::atomic<bool> served{false};
  waiting.emplace_back([&] { served = c.playback_active(PlayerKind::file, false).ok(); });
  std::this_thread::sleep_for(100ms);
  // False could mean waiting or refused at this point; the check after the release tells them
  // apart, since a refusal would leave it false.
  EXPECT_FALSE(served);
  host->release.count_down();
  // Destroying the jthreads joins them, so the flag and the counter are final when they are read.
  waiting.clear();
  EXPECT_TRUE(served);
  EXPECT_EQ(answered, 32);
}

}  // namespace
}  // namespace velmiran::audio

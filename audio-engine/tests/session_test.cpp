// Player sessions end to end: real FFmpeg decoding a WAV made at test time, played through the
// clock-driven virtual output, whose capture is compared with the source.
#include "audio_engine/session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio_engine/output_virtual.hpp"
#include "engine_fixtures.hpp"
#include "eventually.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;
using Frames = std::vector<std::pair<float, float>>;
using testing::eventually;

// The source's frames, decoded once by ffmpeg to raw f32.
Frames decode_source(const std::filesystem::path& wav, const std::filesystem::path& folder) {
  // ffmpeg writes interleaved stereo floats, 8 bytes a frame, which the loop below reads pair by
  // pair; an incomplete last pair ends the loop and is dropped.
  const auto raw = folder / "source.f32";
  std::string error;
  platform::run_to_end({testing::ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-i",
                        wav.string(), "-f", "f32le", "-ac", "2", raw.string()},
                       30s, error);
  std::ifstream in(raw, std::ios::binary);
  Frames frames;
  float pair[2];
  while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) frames.emplace_back(pair[0], pair[1]);
  return frames;
}

// Where a run of 400 captured frames starting at `at` lies in the source, if it does exactly.
std::optional<std::size_t> find_in_source(const Frames& source, const Frames& captured,
                                          std::size_t at) {
  // Without 400 frames left after `at` there is no full run to compare, and std::equal would read
  // past the end.
  if (at + 400 > captured.size()) return std::nullopt;
  // Scans from the start and answers the lowest matching index; comparing one frame first skips
  // most positions cheaply.
  for (std::size_t m = 0; m + 400 <= source.size(); ++m) {
    if (source[m] != captured[at]) continue;
    if (std::equal(captured.begin() + at, captured.begin() + at + 400, source.begin() + m)) {
      return m;
    }
  }
  return std::nullopt;
}

// The WAV and its decoded frames are made once and shared by the suite, while googletest builds a
// new fixture, and so a new virtual output, for each test. The sessions play on that output, which
// lets a test switch its devices, inject errors and read what was captured.
class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the folder must exist before the WAV is written, and the WAV before it is
    // decoded.
    folder_.emplace();
    wav_ = testing::make_sine_wav(folder_->path(), "tone.wav", 4.0);
    source_ = decode_source(wav_, folder_->path());
  }
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    VirtualDevice a{"a", "Carte A"};
    VirtualDevice b{"b", "Carte B"};
    // The second device runs at another rate than the 48 kHz of the first, so moving to it forces
    // a rebuild with a rate change.
    b.default_config.rate = 44'100;
    output_->set_devices({a, b}, "a");
  }

  // Without a key the session plays on the default device and follows it when it changes. The
  // duration of 4.0 matches the generated WAV and is the upper bound for seeks, loops and stops.
  SessionOptions options(std::optional<std::string> key = std::nullopt) {
    SessionOptions o;
    o.hosts = std::make_shared<OutputHosts>(OutputHosts{output_});
    o.ffmpeg = testing::ffmpeg;
    o.selection.device_key = std::move(key);
    PlanMedia media{LocalPath(wav_), 0.0, 0, 0, 48'000, true};
    o.playback = PlaybackSpec{{media}, std::nullopt, 4.0, 25.0};
    return o;
  }

  std::shared_ptr<AudioSession> open(SessionOptions o) {
    auto session = open_session(std::move(o));
    if (!session) throw std::runtime_error(session.error().message);
    return *session;
  }

  // Plays from the current position with the picture ready.
  static void play(AudioSession& session) {
    // The generation is read at the time of the call because video_ready is refused for an earlier
    // one. A failed ASSERT here leaves only this helper; the calling test goes on.
    const auto generation = session.snapshot().generation;
    ASSERT_TRUE(session.send_command(SessionCommand::play()));
    ASSERT_TRUE(session.send_command(SessionCommand::video_ready(generation, true)));
  }

  static std::optional<testing::TempDir> folder_;
  static std::filesystem::path wav_;
  static Frames source_;
  std::shared_ptr<VirtualOutput> output_ = std::make_shared<VirtualOutput>(true);
};

std::optional<testing::TempDir> SessionTest::folder_;
std::filesystem::path SessionTest::wav_;
Frames SessionTest::source_;

// One session goes through the whole transport, so each step starts from the state the previous
// one left. The generation is 1 at opening and moves on with each seek, to 2, 3 and 4; setting or
// clearing the loop leaves it alone.
TEST_F(SessionTest, PlaysTheFileExactlyThenSeeksLoopsAndStops) {
  auto session = open(options());
  EXPECT_EQ(session->snapshot().generation, 1u);
  play(*session);
  // Taken after the commands were sent, so the elapsed time below is slightly short and the "never
  // ahead" check slightly stricter.
  const auto played = std::chrono::steady_clock::now();
  PlaybackSnapshot playing;
  ASSERT_TRUE(eventually([&] {
    playing = session->snapshot();
    return playing.audible_seconds && *playing.audible_seconds > 0.3;
  }));
  EXPECT_EQ(playing.phase, PlaybackPhase::playing);
  EXPECT_TRUE(playing.wants_play);
  EXPECT_TRUE(playing.advancing);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count();
  EXPECT_LT(*playing.audible_seconds, elapsed) << "never ahead of the time since Play";

  // After the 3 ms fade-in the device received the source's frames bit for bit.
  const auto captured = output_->latest_capture()->f32_frames();
  std::size_t first = 0;
  while (first < captured.size() && captured[first] == std::pair{0.0f, 0.0f}) ++first;
  // Guarantees the frames compared below exist: the last range ends at first - 1 + 10'000.
  ASSERT_LT(first + 10'000, captured.size());
  // The source starts at 0.0: its frame 0 is silent, so the first sound is frame 1.
  const auto aligned = find_in_source(source_, captured, first + 500);
  // Source frame 1 sits at `first`, so the run starting 500 frames later is source frame 501. It
  // also lies beyond the fade-in, where samples are unaltered.
  ASSERT_EQ(aligned, 501u);
  const std::size_t zero = first - 1;  // captured index of source frame 0
  // The 3 ms fade-in lasts 144 frames at 48 kHz, so the exact comparison starts there.
  EXPECT_TRUE(std::equal(captured.begin() + zero + 144, captured.begin() + zero + 10'000,
                         source_.begin() + 144));

  // The answer to a command carries the generation, here the new one made by the seek. The picture
  // must then be marked ready again under that number.
  ASSERT_EQ(*session->send_command(SessionCommand::seek(2.0)), 2u);
  ASSERT_TRUE(session->send_command(SessionCommand::video_ready(2, true)));
  // Checking the generation too keeps a snapshot from before the seek from satisfying the wait.
  ASSERT_TRUE(eventually([&] {
    const auto s = session->snapshot();
    return s.generation == 2 && s.audible_seconds && *s.audible_seconds > 2.2;
  }));
  const auto after_seek = output_->latest_capture()->f32_frames();
  const auto found = find_in_source(source_, after_seek, after_seek.size() - 2'000);
  ASSERT_TRUE(found);
  // 2.0 s at 48 kHz is frame 96,000: sound captured near the end may not come from before the seek
  // target.
  EXPECT_GE(*found, 96'000u);

  ASSERT_TRUE(session->send_command(SessionCommand::loop(std::pair{0.5, 1.0})));
  ASSERT_TRUE(session->send_command(SessionCommand::seek(0.6)));
  ASSERT_TRUE(session->send_command(SessionCommand::video_ready(3, true)));
  PlaybackSnapshot looping;
  ASSERT_TRUE(eventually([&] {
    looping = session->snapshot();
    // An iteration of 1 means playback passed 1.0 and went back to 0.5 at least once; the position
    // must then lie within the loop.
    return looping.loop_iteration >= 1;
  }));
  EXPECT_GE(looping.position, 0.5);
  EXPECT_LE(looping.position, 1.0);

  ASSERT_TRUE(session->send_command(SessionCommand::pause()));
  // The wish to play changes with the command itself, while the phase follows later and has to be
  // waited for.
  EXPECT_FALSE(session->snapshot().wants_play);
  EXPECT_TRUE(eventually([&] { return session->snapshot().phase == PlaybackPhase::paused; }));

  // The loop is cleared so that playback from 3.7 can run the remaining 0.3 s to the end of the
  // media.
  ASSERT_TRUE(session->send_command(SessionCommand::loop(std::nullopt)));
  ASSERT_TRUE(session->send_command(SessionCommand::seek(3.7)));
  play(*session);
  PlaybackSnapshot ended;
  // The end of the media clears the transport at the session's next turn.
  EXPECT_TRUE(eventually([&] {
    ended = session->snapshot();
    return ended.phase == PlaybackPhase::ended && !ended.wants_play;
  }));
  EXPECT_DOUBLE_EQ(ended.position, 4.0);

  session->shutdown();
  // A second shutdown must be harmless, and later commands answer an error instead of being
  // queued.
  session->shutdown();
  EXPECT_EQ(session->send_command(SessionCommand::play()).error().message,
            "Le lecteur est arrêté.");
}

TEST_F(SessionTest, CommandChecks) {
  auto session = open(options());
  struct Case {
    SessionCommand command;
    std::optional<std::string> error;
  };
  // The cases run in order on one session, so accepted ones act on those after them. Two seeks and
  // two rate changes take the generation from 1 to 5, which is why video_ready for 1 and
  // sync_tempo for 2 are out of date at the end. The bounds are inclusive: 4.0 is a valid seek in
  // a 4.0 s media, 4.001 is not.
  const std::vector<Case> cases = {
      {SessionCommand::seek(NAN), "Position ou vitesse invalide."},
      {SessionCommand::seek(4.001), "Position ou vitesse invalide."},
      {SessionCommand::seek(4.0), std::nullopt},
      {SessionCommand::seek(-0.0), std::nullopt},
      {SessionCommand::rate(1.00001), "Position ou vitesse invalide."},
      {SessionCommand::rate(4.01), "Position ou vitesse invalide."},
      {SessionCommand::rate(1.5), std::nullopt},
      {SessionCommand::rate(1.0), std::nullopt},
      {SessionCommand::loop(std::pair{2.0, 2.0}), "Boucle invalide."},
      {SessionCommand::loop(std::pair{0.0, 4.0}), std::nullopt},
      {SessionCommand::set_gain(1.0001f), "Volume invalide."},
      {SessionCommand::set_gain(NAN), "Volume invalide."},
      {SessionCommand::set_gain(-0.0f), std::nullopt},
      {SessionCommand::stop_at(4.5), "Fin de lecture invalide."},
      {SessionCommand::stop_at(std::nullopt), std::nullopt},
      {SessionCommand::video_ready(1, true), "Cette image appartient à une lecture précédente."},
      {SessionCommand::sync_tempo(2, 1.0), "Correction audio périmée."},
  };
  for (const auto& c : cases) {
    const auto answer = session->send_command(c.command);
    if (c.error) {
      // Has to stop the test on failure, since reading the error of an accepted command is not
      // valid. In the other branch the message is evaluated only when the check fails.
      ASSERT_FALSE(answer) << *c.error;
      EXPECT_EQ(answer.error().message, *c.error);
    } else {
      EXPECT_TRUE(answer) << answer.error().message;
    }
  }
  // Seeks and rate changes moved the generation on once each.
  EXPECT_EQ(session->snapshot().generation, 5u);
  EXPECT_TRUE(session->send_command(SessionCommand::video_anchor(5, 1.0, 0.25)));
  // Going past 0.25 s does not make the command an error; both ages are accepted.
  EXPECT_TRUE(session->send_command(SessionCommand::video_anchor(5, 1.0, 0.2501)));
  EXPECT_TRUE(session->send_command(SessionCommand::sync_tempo(5, 1.01)));
  // With the current generation the value itself is judged, hence another message than for the
  // outdated correction above.
  EXPECT_EQ(session->send_command(SessionCommand::sync_tempo(5, 1.5)).error().message,
            "Commande de lecture invalide.");
  PlaybackSpec longer = options().playback;
  // The duration is fixed when the session opens: a plan of 4.5 s against 4.0 is refused.
  longer.duration_seconds = 4.5;
  EXPECT_EQ(session->send_plan(longer).error().message,
            "La durée du projet a changé. Rouvrez le lecteur.");
  EXPECT_EQ(session->send_envelope("x", nullptr).error().message, "Source audio inconnue.");
}

TEST(SessionEnvelopeTest, UpdatesOfAnotherProjectOrInvalidPointsAreRefused) {
  // Project ids are compared exactly, so a difference in case alone makes another project.
  const auto other = validate_envelope_update({"projet-A", "s1", std::nullopt}, "projet-a");
  EXPECT_EQ(other.error(), (AudioError{AudioErrorCode::media_unauthorized,
                                       "Ce plan appartient à un autre projet."}));
  // The second point goes back in time, from 1.0 to 0.5, which makes the envelope invalid.
  const auto bad = validate_envelope_update(
      {"projet-a", "s1", std::vector<std::pair<double, double>>{{1.0, 0.5}, {0.5, 0.5}}},
      "projet-a");
  EXPECT_EQ(bad.error().message, "Enveloppe audio invalide.");
  // No envelope is a valid update: it passes through empty, with its source id, to remove the one
  // in place.
  const auto removed = validate_envelope_update({"projet-a", "s1", std::nullopt}, "projet-a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->source_id, "s1");
  EXPECT_FALSE(removed->envelope);
  const auto kept = validate_envelope_update(
      {"projet-a", "s1", std::vector<std::pair<double, double>>{{0.0, 1.0}, {2.0, 0.25}}},
      "projet-a");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->envelope->size(), 2u);
}

TEST_F(SessionTest, StartAnchorsSetUpTo250MsAheadAreHonoured) {
  struct Case {
    double age;
    StartOutcome outcome;
  };
  // 200 ms ahead: the sound waits that long, less the output's latency, in silence. Further
  // ahead the anchor is taken as a plain "ready" and the sound starts at once.
  for (const auto& c : {Case{-0.2, StartOutcome::joined}, Case{-0.3, StartOutcome::none}}) {
    auto session = open(options());
    const auto generation = session->snapshot().generation;
    // Play is sent without video_ready, which holds the session in buffering until the anchor
    // arrives.
    ASSERT_TRUE(session->send_command(SessionCommand::play()));
    // The output runs and the sound waits for the picture before the anchor is set.
    ASSERT_TRUE(eventually([&] { return session->snapshot().phase == PlaybackPhase::buffering; }));
    ASSERT_TRUE(session->send_command(SessionCommand::video_anchor(generation, 0.0, c.age)));
    PlaybackSnapshot started;
    ASSERT_TRUE(eventually([&] {
      started = session->snapshot();
      return started.phase == PlaybackPhase::playing && started.start_outcome.has_value();
    })) << c.age;
    EXPECT_EQ(*started.start_outcome, c.outcome) << c.age;
    if (c.outcome == StartOutcome::joined) {
      ASSERT_TRUE(started.start_offset);
      EXPECT_LT(*started.start_offset, 0.0);
      // The output's latency is taken off the 200 ms, so the offset lies strictly between -0.2 and
      // 0.
      EXPECT_GT(*started.start_offset, -0.2);
    }
    session->shutdown();
  }
}

TEST_F(SessionTest, DefaultOutputChangeRebuildsAtTheNewRateAndResumes) {
  auto session = open(options());
  play(*session);
  double before = 0.0;
  ASSERT_TRUE(eventually([&] {
    const auto s = session->snapshot();
    // Keeps the last audible position seen before the switch, the reference for the resume check
    // at the end.
    before = s.audible_seconds.value_or(0.0);
    return before > 0.3;
  }));
  output_->set_default("b");
  ASSERT_TRUE(eventually([&] { return session->incidents_since(0).first == 1; }));
  const auto [count, incidents] = session->incidents_since(0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(incidents, (std::vector<StreamRebuildIncident>{{48'000, 44'100, 1}}));
  // The argument is the number of incidents already known: the list holds those after it, while
  // the count stays the total, even when asked from 5.
  EXPECT_TRUE(session->incidents_since(1).second.empty());
  EXPECT_EQ(session->incidents_since(5).first, 1u);
  // The rebuild started generation 2. The wish to play survives it, but the picture has to be
  // marked ready again before sound advances.
  ASSERT_TRUE(session->send_command(SessionCommand::video_ready(2, true)));
  PlaybackSnapshot resumed;
  ASSERT_TRUE(eventually([&] {
    resumed = session->snapshot();
    return resumed.advancing && resumed.audible_seconds;
  }));
  EXPECT_EQ(resumed.generation, 2u);
  EXPECT_EQ(resumed.effective.sample_rate, 44'100u);
  EXPECT_EQ(resumed.effective.device_key, "alsa:b");
  EXPECT_TRUE(resumed.wants_play);
  ASSERT_TRUE(resumed.audible_seconds);
  EXPECT_GT(*resumed.audible_seconds, before) << "resumes where it was";
  EXPECT_LT(*resumed.audible_seconds, before + 0.6);
}

TEST_F(SessionTest, ProjectPlansAndEnvelopesWhilePausedAndPlaying) {
  auto o = options();
  o.kind = PlayerKind::project;
  o.playback.sources = std::vector<PlacedSource>{{"s1", nullptr, 0.0, 0.0, 4.0, 0, 1.0f, 0.0f}};
  // The options are copied, not moved, because their playback spec is the base of the plans sent
  // below.
  auto session = open(o);
  EXPECT_EQ(*session->send_plan(o.playback), 2u) << "paused: a new generation";
  play(*session);
  ASSERT_TRUE(eventually([&] { return session->snapshot().phase == PlaybackPhase::playing; }));
  auto quieter = o.playback;
  (*quieter.sources)[0].gain = 0.5f;
  EXPECT_EQ(*session->send_plan(quieter), 2u) << "playing: the mix is swapped in place";
  // The envelope stays at 1.0 from start to end, so it leaves the level alone and the peak below
  // shows the gain only.
  const auto envelope = validate_envelope_update(
      {"p", "s1", std::vector<std::pair<double, double>>{{0.0, 1.0}, {4.0, 1.0}}}, "p");
  EXPECT_EQ(*session->send_envelope(envelope->source_id, envelope->envelope), 2u);
  // The half gain reaches the device: the latest samples peak at half the source's 1/8.
  float peak = 0.0f;
  EXPECT_TRUE(eventually([&] {
    const auto captured = output_->latest_capture()->f32_frames();
    peak = 0.0f;
    // Looks at the last 4,800 frames, 0.1 s at 48 kHz. Half of 1/8 is 0.0625: the upper bound sits
    // just above it, and the lower one rules out silence.
    for (std::size_t i = captured.size() - 4'800; i < captured.size(); ++i) {
      peak = std::max(peak, std::fabs(captured[i].first));
    }
    return peak > 0.05f && peak < 0.0626f;
  })) << "last peak "
      << peak;
  const auto after = session->snapshot();
  EXPECT_EQ(after.phase, PlaybackPhase::playing);
  EXPECT_EQ(after.generation, 2u);
}

TEST_F(SessionTest, SilentPagePausesThePlayerOnce) {
  auto o = options();
  // Short enough for the 1 s sleeps below to outlast it by far.
  o.tuning.poll_timeout = 300ms;
  auto session = open(std::move(o));
  play(*session);
  std::this_thread::sleep_for(1s);  // no snapshot meanwhile
  // Read before the snapshot, because taking a snapshot counts as a poll and restarts the measure.
  EXPECT_GE(session->since_last_poll().first, 1s);
  EXPECT_FALSE(session->snapshot().wants_play);
  // The poll re-armed the watchdog: a new Play is paused again after the next silence only.
  ASSERT_TRUE(session->send_command(SessionCommand::play()));
  EXPECT_TRUE(session->snapshot().wants_play);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(session->snapshot().wants_play);
}

TEST_F(SessionTest, FailuresEndThePlayerWithTheirText) {
  auto session = open(options());
  output_->inject_error(DeviceErrorKind::invalid_argument);
  ASSERT_TRUE(eventually([&] { return session->has_failed(); }));
  const std::string driver =
      "La sortie audio s’est arrêtée sur une erreur du pilote. Relancez la lecture ou choisissez "
      "une autre sortie.";
  EXPECT_EQ(session->snapshot().phase, PlaybackPhase::error);
  EXPECT_EQ(session->failure()->message, driver);
  // Snapshot, failure and refused command must all carry the same text, so the user reads one
  // cause wherever it is asked for.
  EXPECT_EQ(session->send_command(SessionCommand::play()).error().message, driver);

  auto relayed = open(options());
  relayed->report_relay_failure({AudioErrorCode::backend_failed, "relais perdu"});
  EXPECT_EQ(relayed->snapshot().error->message, "relais perdu");
  // Once the thread has ended (at its next turn), every send answers the relay's failure.
  EXPECT_TRUE(eventually([&] {
    // The error is read only when the command was refused; until the thread ends, a pause may
    // still be accepted.
    const auto sent = relayed->send_command(SessionCommand::pause());
    return !sent && sent.error().message == "relais perdu";
  }));
}

TEST_F(SessionTest, OpeningFailureTellsTheControllerThePlayerIsGone) {
  auto controller = *start_controller(std::make_shared<OutputHosts>(OutputHosts{output_}));
  // Marked active beforehand, so that the final check proves the failed opening cleared it through
  // the controller given in the options.
  ASSERT_TRUE(controller.playback_active(PlayerKind::file, true));
  auto o = options("alsa:missing");
  o.controller = controller;
  const auto opened = open_session(std::move(o));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, AudioErrorCode::device_missing);
  EXPECT_FALSE(controller.snapshot()->playback_active);
}

// A host whose device layer fails abnormally.
class BrokenBackend : public OutputBackend {
 public:
  // Throws instead of returning an error result, to reach the path where an exception escapes the
  // device layer.
  DeviceResult<DeviceList> devices() const override { throw std::runtime_error("panne"); }
  DeviceResult<std::unique_ptr<OutputDeviceHandle>> default_device() const override {
    throw std::runtime_error("panne");
  }
};

TEST_F(SessionTest, ASessionThatFailsAbnormallyIsInterruptedAndGivesItsLeaseBack) {
  auto controller = *start_controller(std::make_shared<OutputHosts>(OutputHosts{output_}));
  ASSERT_TRUE(controller.playback_active(PlayerKind::project, true));
  auto o = options();
  // Only the session gets the broken host; the controller keeps the working output and can still
  // be asked for its state.
  o.hosts = std::make_shared<OutputHosts>(OutputHosts{std::make_shared<BrokenBackend>()});
  o.controller = controller;
  o.kind = PlayerKind::project;
  const auto opened = open_session(std::move(o));
  ASSERT_FALSE(opened);
  // The exception comes out as an ordinary error with a fixed text; its own "panne" does not reach
  // the caller.
  EXPECT_EQ(opened.error(), decode_failed_error("Le moteur audio a été interrompu."));
  EXPECT_FALSE(controller.snapshot()->playback_active);
}

}  // namespace
}  // namespace velmiran::audio

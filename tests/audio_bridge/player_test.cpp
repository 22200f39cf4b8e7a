/*
 * Plays real files through the dispatcher into a virtual card that runs on a clock, and checks
 * answers, sound and log lines. Opening a file answers an id that the later calls carry. Play and
 * seek answer a generation, and the tests report the picture of that generation as ready before
 * they expect movement. Time passes for real here, so results are polled for up to a deadline. The
 * last test needs no player: it renders commands as text and converts them for the engine.
 */
#include "audio_bridge/player.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <regex>
#include <thread>

#include "audio_bridge/output.hpp"
#include "audio_engine/output_virtual.hpp"
#include "commands/dispatcher.hpp"
#include "platform/child_process.hpp"
#include "support/app_support.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_card_players.hpp"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::SentInvoke;
using namespace std::chrono_literals;
using namespace velmiran::audio;

const Json& selection = testing_support::virtual_card_selection;

// Two seconds of a 440 Hz tone at half scale, made by the system's ffmpeg.
std::filesystem::path tone_file(const std::filesystem::path& folder) {
  const auto file = folder / "ton.wav";
  std::string error;
  const auto made = velmiran::platform::run_to_end(
      {testing_support::system_ffmpeg.string(), "-v", "error", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2,volume=0.5", file.string()},
      30s, error);
  // EXPECT is used because an ASSERT macro returns no value and can't stand in a function that
  // returns one. After a failure the path is still returned, and the open that follows reports its
  // own error.
  EXPECT_EQ(made.exit.code, 0) << made.stderr_text << error;
  return file;
}

// The dispatcher over players that play into a clocked virtual card, with the system's FFmpeg.
class Players : public testing_support::VirtualCardPlayers {
 protected:
  // Opens a file that the test expects to be playable. If that fails, the failure is recorded and
  // the id is empty, so the test goes on with an id that the later calls have to refuse.
  std::string open(const std::filesystem::path& file) {
    const auto opened =
        call("audio_playback_open", {{"path", file.string()}, {"selection", selection}});
    EXPECT_TRUE(opened.ok) << opened.value;
    return opened.ok ? opened.value.at("id").get<std::string>() : "";
  }

  // Takes the generation as JSON so that the answer of a play or seek command can be passed
  // straight back.
  Answer video_ready(const std::string& id, const Json& generation) {
    return call(
        "audio_playback_command",
        {{"id", id},
         {"command", {{"kind", "videoReady"}, {"generation", generation}, {"ready", true}}}});
  }

  // Polls until `done` holds for a snapshot, for at most `limit`.
  Json poll_until(const std::string& id, const std::function<bool(const Json&)>& done,
                  std::chrono::milliseconds limit = 5s) {
    // The steady clock keeps the limit right even if the system time is changed during the test.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json snapshot;
    do {
      // The first snapshot is taken before the deadline is looked at, so even a very short limit
      // gives one try. Each of these calls also counts as a poll and keeps the player from being
      // taken for an abandoned one.
      snapshot = call("audio_playback_snapshot", {{"id", id}}).value;
      if (done(snapshot)) return snapshot;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // Running out of time marks the test as failed but doesn't stop it. The last snapshot is
    // printed and returned, so the caller's own checks run on it.
    ADD_FAILURE() << "last snapshot: " << snapshot;
    return snapshot;
  }

  // Returns the highest absolute sample over both channels of the latest capture, and 0 if it
  // holds no frames.
  float loudest_played() {
    float peak = 0;
    for (const auto& [left, right] : output_->latest_capture()->f32_frames()) {
      peak = std::max({peak, std::fabs(left), std::fabs(right)});
    }
    return peak;
  }
};

// Takes one player from open to close. Every step starts from the position and generation that the
// one before it left, so the order matters.
TEST_F(Players, AFilePlaysSeeksLoopsAndCloses) {
  const auto file = tone_file(folder_.path());
  const auto opened =
      call("audio_playback_open", {{"path", file.string()}, {"selection", selection}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const auto id = opened.value.at("id").get<std::string>();
  // The pattern is that of a version 7 UUID: the third group starts with 7 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(opened.value.at("path"), std::filesystem::canonical(file).string());
  const auto& first = opened.value.at("snapshot");
  std::vector<std::string> keys;
  // The expected list isn't in alphabetical order, so the comparison fixes the order in which the
  // fields are written as well as their names.
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"generation", "phase", "position", "audibleSeconds",
                                      "clockAgeSeconds", "advancing", "speed", "clockRate",
                                      "loopIteration", "duration", "fps", "wantsPlay", "underruns",
                                      "startOffset", "startOutcome", "error", "effective"}));
  EXPECT_NEAR(first.at("duration").get<double>(), 2.0, 0.01);
  EXPECT_EQ(first.at("effective").at("deviceKey"), "alsa:a");

  // Playback starts once the picture of its generation is ready.
  const auto played = call("audio_playback_command", {{"id", id}, {"command", {{"kind", "play"}}}});
  ASSERT_TRUE(played.ok) << played.value;
  // The answer to play is the generation to report as ready. Without this call the poll below
  // would wait in vain and time out.
  ASSERT_TRUE(video_ready(id, played.value).ok);
  const auto playing = poll_until(id, [](const Json& s) {
    return s.at("phase") == "playing" && s.at("position").get<double>() > 0.2;
  });
  EXPECT_TRUE(playing.at("wantsPlay").get<bool>());
  // The tone's level (lavfi's 1/8 × 0.5) through the centred pan's −3 dB: 0.0442.
  EXPECT_NEAR(loudest_played(), 0.0442f, 0.002f) << "the tone reached the card";

  const auto seek = call("audio_playback_command",
                         {{"id", id}, {"command", {{"kind", "seek"}, {"seconds", 1.5}}}});
  ASSERT_TRUE(seek.ok) << seek.value;
  // A seek starts a newer generation, so the picture reported ready for play no longer counts and
  // has to be reported again.
  EXPECT_GT(seek.value.get<std::uint64_t>(), played.value.get<std::uint64_t>());
  ASSERT_TRUE(video_ready(id, seek.value).ok);
  // The generation is checked along with the position, so a snapshot from before the seek can't
  // end the wait.
  poll_until(id, [&](const Json& s) {
    return s.at("generation") == seek.value && s.at("position").get<double>() >= 1.5;
  });
  const auto loop = call("audio_playback_command",
                         {{"id", id}, {"command", {{"kind", "loop"}, {"range", {1.6, 1.8}}}}});
  ASSERT_TRUE(loop.ok) << loop.value;
  // The range is 0.2 s long and playback is already at 1.5 s or later, so two rounds fit easily in
  // the five seconds allowed. No ready picture is reported for the loop.
  poll_until(id, [](const Json& s) { return s.at("loopIteration").get<std::uint64_t>() >= 2; });

  EXPECT_EQ(call("audio_playback_close", {{"id", id}}).value, nullptr);
  // A closed player's id gets the same refusal as an id that never existed, which the next test
  // tries.
  const auto closed = call("audio_playback_snapshot", {{"id", id}});
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.value, (Json{{"code", "decodeFailed"}, {"message", "Ce lecteur a été fermé."}}));
}

// A bare file name, a folder and a missing file all get the same error. None of them takes the
// player slot, since the open that follows succeeds.
TEST_F(Players, OpensAreRefusedWithTheirMessages) {
  const auto file = tone_file(folder_.path());
  const Json not_found = {{"code", "decodeFailed"}, {"message", "Fichier local introuvable."}};
  const struct {
    std::string path;
    Json error;
  } cases[] = {
      {"ton.wav", not_found},
      {folder_.path().string(), not_found},
      {(folder_.path() / "absent.wav").string(), not_found},
  };
  for (const auto& c : cases) {
    const auto answer = call("audio_playback_open", {{"path", c.path}, {"selection", selection}});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.value, c.error) << c.path;
  }
  const auto id = open(file);
  // The first player was opened a moment ago, far less than the ten seconds without polls after
  // which a new open may replace it, so this one is refused.
  const auto busy =
      call("audio_playback_open", {{"path", file.string()}, {"selection", selection}});
  EXPECT_EQ(busy.value,
            (Json{{"code", "deviceBusy"}, {"message", "Un lecteur audio est déjà ouvert."}}));
  const auto refused =
      call("audio_playback_command", {{"id", "un-autre"}, {"command", {{"kind", "play"}}}});
  EXPECT_EQ(refused.value,
            (Json{{"code", "decodeFailed"}, {"message", "Ce lecteur a été fermé."}}));
  // Neither the refused open nor the command for another id has disturbed the player.
  EXPECT_TRUE(call("audio_playback_snapshot", {{"id", id}}).ok) << "still open";
}

// The page's poll answers even while every blocking worker waits on a slow job.
TEST_F(Players, SnapshotsAnswerWhileTheBlockingPoolIsBusy) {
  const auto id = open(tone_file(folder_.path()));
  // Has to match the size of the blocking pool. With more workers than this, one would stay free
  // and the test would prove nothing; with fewer, the count would never get to 16 and the
  // assertion below would fail.
  constexpr int blocking_workers = 16;
  std::promise<void> release;
  // A shared future lets every job wait on the same promise, and one set_value wakes them all.
  const auto released = release.get_future().share();
  std::atomic<int> waiting = 0;
  for (int i = 0; i < blocking_workers; ++i) {
    app_.runtime().spawn_blocking([released, &waiting] {
      ++waiting;
      released.wait();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (waiting < blocking_workers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Makes sure that all 16 jobs are running, not just queued, before the snapshot is asked for.
  ASSERT_EQ(waiting, blocking_workers);
  SentInvoke polled(app_, "audio_playback_snapshot", shell::Body{Json{{"id", id}}});
  const auto answer = polled.wait(false, 10s);
  // The jobs are let go before the assertions, one of which may leave the test early. The answer
  // was taken while they were still blocked, so this doesn't weaken the check.
  release.set_value();
  ASSERT_TRUE(answer) << "no answer while the blocking pool was busy";
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_NEAR(answer->value.at("duration").get<double>(), 2.0, 0.01) << answer->value;
}

// The poll is answered where it arrives, with no thread hop; while an open or a close holds the
// player slot it waits on a task instead, so the thread it arrived on goes on at once.
TEST_F(Players, SnapshotsAnswerWhereTheyArriveAndNeverWaitThereForTheSlot) {
  const auto id = open(tone_file(folder_.path()));
  SentInvoke at_once(app_, "audio_playback_snapshot", shell::Body{Json{{"id", id}}});
  // Looked at right after sending and without waiting, so the answer must have been given during
  // the send itself.
  ASSERT_TRUE(at_once.answered()) << "answered through another thread";
  EXPECT_TRUE(at_once.wait()->ok);

  // Holding the slot's lock plays the part of an open or a close that is still under way.
  std::unique_lock held(state_->player->lock);
  // The request goes out from another thread, so a handler that blocked would hold up that thread
  // while this one notices it after ten seconds.
  auto sent = std::async(std::launch::async, [&] {
    return std::make_unique<SentInvoke>(app_, "audio_playback_snapshot",
                                        shell::Body{Json{{"id", id}}});
  });
  const bool returned = sent.wait_for(10s) == std::future_status::ready;
  // The lock must go before the assertion. A future from std::async waits for its task when
  // destroyed, and sent is destroyed before held, so leaving early with the lock still taken could
  // hang the test on a blocked sender.
  held.unlock();
  ASSERT_TRUE(returned) << "the arriving thread waited for the slot";
  auto polled = sent.get();
  const auto answer = polled->wait(false, 10s);
  ASSERT_TRUE(answer) << "no answer once the slot was free";
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_NEAR(answer->value.at("duration").get<double>(), 2.0, 0.01) << answer->value;
}

TEST_F(Players, AReloadedPageReleasesOnlyItsOwnPlayer) {
  open_log();
  const auto id = open(tone_file(folder_.path()));
  // Called directly, because the window's name can be chosen here, while the command below is sent
  // as "main". No player belongs to this other window, so the release succeeds and changes
  // nothing.
  ASSERT_TRUE(velmiran::playback_release(*state_, "autre-fenetre").ok());
  EXPECT_TRUE(call("audio_playback_snapshot", {{"id", id}}).ok);
  EXPECT_EQ(call("audio_playback_release").value, nullptr);  // from "main", the opener
  EXPECT_FALSE(call("audio_playback_snapshot", {{"id", id}}).ok);
  // The id goes into the pattern unescaped, which works because it holds only hexadecimal digits
  // and hyphens. Both ages must be under one second, as the snapshot just above was a poll.
  expect_log(velmiran::playback_log_target,
             {R"(\[native-audio\] lecteur )" + id +
              R"( laissé par la page précédente, sans poll depuis 0\.\d s )"
              R"(\(horloge système : 0\.\d s\), fermé)"});
}

// Three requests are refused and one log line is expected. The stale generation leaves no line,
// the gain is the first refusal to be logged, and the seek comes after it and stays silent.
TEST_F(Players, OnlyTheFirstRefusedRequestOfAPlayerIsLoggedAndStaleOnesNever) {
  open_log();
  const auto id = open(tone_file(folder_.path()));
  const auto refused = [&](const Json& command) {
    const auto answer = call("audio_playback_command", {{"id", id}, {"command", command}});
    EXPECT_FALSE(answer.ok) << command;
    return answer.value;
  };
  EXPECT_EQ(refused({{"kind", "videoReady"}, {"generation", 99}, {"ready", true}}).at("code"),
            "staleGeneration");
  // Reading the command doesn't limit the gain, as the decode test reads a gain of 2. The refusal
  // comes later, from the player.
  EXPECT_EQ(refused({{"kind", "gain"}, {"gain", 1.5}}).at("message"), "Volume invalide.");
  // 99 s is far beyond the end of the two-second file.
  EXPECT_EQ(refused({{"kind", "seek"}, {"seconds", 99}}).at("message"),
            "Position ou vitesse invalide.");
  expect_log(velmiran::playback_log_target,
             {R"(\[native-audio\] lecteur )" + id +
              R"( : requête Gain \{ gain: 1\.5 \} refusée \(decodeFailed\) : )"
              R"(Volume invalide\.)"});
}

TEST_F(Players, TheCompletionSoundOfAnOpenPlayerIsHeardOnItsOwnOutput) {
  const auto id = open(tone_file(folder_.path()));  // paused: the card hears silence
  const auto streams = output_->streams_built();
  // Listens for up to 1.5 s. The player is paused, so a peak above 0.01 can only come from the
  // completion sound.
  const auto chimed = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 1500ms;
    do {
      std::this_thread::sleep_for(50ms);
      if (loudest_played() > 0.01f) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  };

  // A request that waited more than 2 s is dropped.
  ASSERT_TRUE(velmiran::completion_sound(*state_, velmiran::audio::OutputSelection{},
                                         std::chrono::steady_clock::now() - 2100ms)
                  .ok());
  // The dropped request still answered without an error, so only the silence shows that it was
  // dropped. The time it was made was set 2100 ms back, which puts it past the limit without any
  // waiting. This has to come before the request that does sound.
  EXPECT_FALSE(chimed());
  // A take refused while the file player holds the output leaves the player's output free to
  // chime.
  EXPECT_EQ(call("audio_set_recording_active", {{"active", true}}).value,
            (Json{{"code", "deviceBusy"},
                  {"message", "Fermez le test vidéo avant de démarrer une prise."}}));
  EXPECT_EQ(call("audio_completion_sound", {{"selection", selection}}).value, nullptr);
  EXPECT_TRUE(chimed());
  // An unchanged count means that no second stream was opened on the card for the sound.
  EXPECT_EQ(output_->streams_built(), streams) << "the player's own stream plays it";
  EXPECT_TRUE(call("audio_playback_snapshot", {{"id", id}}).ok);
}

TEST_F(Players, APlayerWithoutPollsForTenSecondsIsReplaced) {
  open_log();
  const auto file = tone_file(folder_.path());
  const auto first = open(file);
  // Nothing polls the player in the meantime. The log line still expects an age of ten seconds, so
  // the count must start with the open itself.
  std::this_thread::sleep_for(10'100ms);
  // Before the ten seconds are up, the same call would be refused as busy.
  const auto second = open(file);
  EXPECT_NE(second, first);
  expect_log(velmiran::playback_log_target,
             {R"(\[native-audio\] lecteur )" + first +
              R"( sans poll depuis 10\.\d s \(horloge système : 10\.\d s\), )"
              R"(remplacé par une nouvelle ouverture)"});
  EXPECT_FALSE(call("audio_playback_snapshot", {{"id", first}}).ok);
  EXPECT_TRUE(call("audio_playback_snapshot", {{"id", second}}).ok);
}

// The text is made from the command as it was read, and the kind is taken from its engine form.
// Numbers keep a decimal part, so 3 gives 3.0, and very small or large ones use an exponent, as in
// 1e-7 and 1.5e16. The gain 0.1f has to give 0.1: widened to double first, it would show as
// 0.10000000149011612.
TEST(PlayerCommands, RenderAndConvertEveryKind) {
  using C = velmiran::SessionCommand;
  const struct {
    C command;
    const char* text;
    SessionCommand::Kind kind;
  } cases[] = {
      {{C::Play{}}, "Play", SessionCommand::Kind::play},
      {{C::Pause{}}, "Pause", SessionCommand::Kind::pause},
      {{C::Seek{3}}, "Seek { seconds: 3.0 }", SessionCommand::Kind::seek},
      {{C::Rate{1.5}}, "Rate { speed: 1.5 }", SessionCommand::Kind::rate},
      {{C::VideoReady{4, true}},
       "VideoReady { generation: 4, ready: true }",
       SessionCommand::Kind::video_ready},
      {{C::VideoAnchor{2, 1.25, 0.5}},
       "VideoAnchor { generation: 2, seconds: 1.25, age: 0.5 }",
       SessionCommand::Kind::video_anchor},
      {{C::SyncTempo{2, 1.005}},
       "SyncTempo { generation: 2, factor: 1.005 }",
       SessionCommand::Kind::sync_tempo},
      {{C::Loop{C::Range{1, 2.5}}}, "Loop { range: Some((1.0, 2.5)) }", SessionCommand::Kind::loop},
      {{C::Loop{}}, "Loop { range: None }", SessionCommand::Kind::loop},
      {{C::Gain{0.5f}}, "Gain { gain: 0.5 }", SessionCommand::Kind::gain},
      {{C::Gain{0.1f}}, "Gain { gain: 0.1 }", SessionCommand::Kind::gain},
      {{C::Seek{1e-7}}, "Seek { seconds: 1e-7 }", SessionCommand::Kind::seek},
      {{C::Seek{-0.0001}}, "Seek { seconds: -0.0001 }", SessionCommand::Kind::seek},
      {{C::Rate{1.5e16}}, "Rate { speed: 1.5e16 }", SessionCommand::Kind::rate},
      {{C::Seek{0}}, "Seek { seconds: 0.0 }", SessionCommand::Kind::seek},
      {{C::StopAt{}}, "StopAt { seconds: None }", SessionCommand::Kind::stop_at},
      {{C::StopAt{1.0}}, "StopAt { seconds: Some(1.0) }", SessionCommand::Kind::stop_at},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::session_command_text(c.command), c.text);
    EXPECT_EQ(velmiran::engine_command(c.command).kind, c.kind) << c.text;
  }
  // Matching kinds don't prove that the values were carried over, so the fields of an anchor and
  // the range of a loop are checked separately.
  const auto anchor = velmiran::engine_command({C::VideoAnchor{2, 1.25, 0.5}});
  EXPECT_EQ(anchor.generation, 2u);
  EXPECT_EQ(anchor.seconds, 1.25);
  EXPECT_EQ(anchor.age, 0.5);
  EXPECT_EQ(velmiran::engine_command({C::Loop{C::Range{1, 2.5}}}).range,
            (std::pair<double, double>{1, 2.5}));
}

}  // namespace

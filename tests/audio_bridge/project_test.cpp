/*
 * Exercises project audio playback from command to sound card: commands go through the dispatcher,
 * and what the virtual card captured is compared with the plan. A test opens a project, registers
 * media to get keys, builds a plan around those keys, mixes it and plays it, so each step needs
 * the id or keys of the one before. Refusals are compared as whole JSON errors, code and message
 * together. A second fixture feeds the same players from HLS tracks that a scripted host serves
 * through the media relay, and also watches the relay's sessions and the host's request log.
 */
#include "audio_bridge/project.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio_engine/output_virtual.hpp"
#include "commands/dispatcher.hpp"
#include "platform/child_process.hpp"
#include "support/app_support.hpp"
#include "support/cloud_relay_rig.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_card_players.hpp"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::SentInvoke;
using namespace std::chrono_literals;
using namespace velmiran::audio;
using testing_support::rig;

const Json& selection = testing_support::virtual_card_selection;

// Shared by the opened project's duration, the plan's frame count and the end that play_through
// waits for. At 48,000 frames a second it makes 72,000 frames.
constexpr double project_seconds = 1.5;
constexpr std::uint64_t rate = 48'000;

// Two seconds of a constant stereo level, made by the system's ffmpeg.
std::filesystem::path level_file(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& level) {
  const auto file = folder / name;
  std::string error;
  // The samples are written as 32-bit floats, so a level such as 0.2 reaches the player without
  // integer rounding.
  const auto made = velmiran::platform::run_to_end(
      {testing_support::system_ffmpeg.string(), "-v", "error", "-f", "lavfi", "-i",
       "aevalsrc=" + level + "|" + level + ":s=48000:d=2", "-c:a", "pcm_f32le", file.string()},
      30s, error);
  EXPECT_EQ(made.exit.code, 0) << made.stderr_text << error;
  return file;
}

// Times are given in seconds and sent as frames, the fraction cut off: a start of 0.5 becomes
// frame 24,000. The media is read from its own beginning wherever it is placed in the project.
Json source(const std::string& id, const std::string& key, double start, double length) {
  return {{"id", id},
          {"mediaKey", key},
          {"audioIndex", 0},
          {"startFrame", static_cast<std::uint64_t>(start * rate)},
          {"sourceStartFrame", 0},
          {"frameCount", static_cast<std::uint64_t>(length * rate)},
          {"gain", 1.0},
          {"pan", 0.0},
          {"preservePitch", true},
          {"envelope", nullptr}};
}

// Builds a plan that the open project accepts; the refusal tests then spoil one field of it. The
// project id has to be the one open() uses, or the mix is refused as belonging to another project.
Json plan(Json sources) {
  return {{"generation", 1},
          {"projectId", "projet"},
          {"sampleRate", rate},
          {"speed", 1.0},
          {"durationFrames", static_cast<std::uint64_t>(project_seconds * rate)},
          {"masterGain", 1.0},
          {"muted", false},
          {"sources", std::move(sources)}};
}

// Works on its own copy, so the plan or source passed in can serve again for the next case.
Json with(Json value, const Json& changes) {
  value.update(changes);
  return value;
}

Json refusal(const std::string& code, const std::string& message) {
  return {{"code", code}, {"message", message}};
}

// The dispatcher over project players that play into a clocked virtual card.
class ProjectPlayers : public testing_support::VirtualCardPlayers {
 protected:
  // Opens the project "projet" on the virtual card. The id returned here names the player in the
  // calls that follow.
  std::string open() {
    const auto opened = call("audio_project_open", {{"projectId", "projet"},
                                                    {"duration", project_seconds},
                                                    {"fps", 25},
                                                    {"selection", selection}});
    EXPECT_TRUE(opened.ok) << opened.value;
    EXPECT_EQ(opened.value.at("path"), "");
    return opened.ok ? opened.value.at("id").get<std::string>() : "";
  }

  // Answers an object that maps each path, spelled as it was passed, to its media key. Plans name
  // media by that key and not by path.
  Json register_files(const std::string& id, const std::vector<std::string>& paths) {
    const auto registered = call("audio_project_register", {{"id", id}, {"paths", paths}});
    EXPECT_TRUE(registered.ok) << registered.value;
    return registered.value;
  }

  // The value answered by the play command is sent back as the generation of videoReady, so the
  // two calls have to stay in this order.
  void play(const std::string& id) {
    const auto played =
        call("audio_playback_command", {{"id", id}, {"command", {{"kind", "play"}}}});
    EXPECT_TRUE(played.ok) << played.value;
    call("audio_playback_command",
         {{"id", id},
          {"command", {{"kind", "videoReady"}, {"generation", played.value}, {"ready", true}}}});
  }

  // Plays the current plan through and answers what the card's left channel got meanwhile.
  std::vector<float> play_through(const std::string& id) {
    // The capture keeps growing from one run to the next. Its size before playing marks where this
    // run begins, so a second run in the same test doesn't read the first one's sound again.
    const auto before = output_->latest_capture()->f32_frames().size();
    play(id);
    // Far longer than the 1.5 s plan, to leave room for a loaded machine. If playback hangs, the
    // loop still ends and the position check below fails with the snapshot in its message.
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    Json snapshot;
    do {
      std::this_thread::sleep_for(50ms);
      snapshot = call("audio_playback_snapshot", {{"id", id}}).value;
    } while (snapshot.at("position").get<double>() < project_seconds - 0.01 &&
             std::chrono::steady_clock::now() < deadline);
    // The 0.01 s margin matches the loop's, so a position of 1.49 counts as the end.
    EXPECT_GE(snapshot.at("position").get<double>(), project_seconds - 0.01) << snapshot;
    std::vector<float> left;
    const auto frames = output_->latest_capture()->f32_frames();
    // Frames are left and right pairs; the test sources carry the same level on both sides, so the
    // left one is enough.
    for (auto i = before; i < frames.size(); ++i) left.push_back(frames[i].first);
    return left;
  }
};

// Level heard `seconds` into the sound, its silent frames left out: those before it, and the
// pause of an underrun, when a loaded machine decodes a source late and the engine waits for it.
float level_at(const std::vector<float>& frames, double seconds) {
  // An index into the audible samples, not into the capture: 0.25 s is index 12,000. This equals
  // time in the plan only while the plan has no silent stretch of its own.
  const auto offset = static_cast<std::size_t>(seconds * rate);
  std::size_t heard = 0;
  for (const float sample : frames) {
    // The threshold lies well under the quietest level these tests play, 0.1, so a planned sound
    // isn't taken for silence.
    if (std::fabs(sample) <= 0.01f) continue;
    // The count is compared before it grows, so an offset of 0 returns the first audible sample.
    if (heard++ == offset) return sample;
  }
  ADD_FAILURE() << "nothing heard at " << seconds << " s";
  return 0;
}

// Constant levels make the mix readable from a single sample at each instant. The envelope is then
// cleared on the loaded plan, without a second mix, to show that the update alone changes the
// sound.
TEST_F(ProjectPlayers, AMixPlanIsHeardAsPlannedWithItsEnvelopes) {
  const auto strong = level_file(folder_.path(), "fort.wav", "0.2");
  const auto weak = level_file(folder_.path(), "faible.wav", "0.1");
  const auto id = open();
  const auto keys = register_files(id, {strong.string(), weak.string()});
  ASSERT_EQ(keys.size(), 2u);
  const auto strong_key = keys.at(strong.string()).get<std::string>();
  const auto weak_key = keys.at(weak.string()).get<std::string>();
  EXPECT_NE(strong_key, weak_key);

  // Strong alone over [0, 0.5), both over [0.5, 1.0), weak alone over [1.0, 1.5); the weak
  // source's envelope doubles it until 1.0 s, then (at and after its last point) leaves it as is.
  auto weak_source = source("take:faible", weak_key, 0.5, 1.0);
  // Points are pairs of time and gain, with times on the project's timeline. At 1.25 s the weak
  // source is only 0.75 s into itself, where times counted from its own start would still give a
  // gain of 2 and a ratio of 1 instead of 0.5. Neither instant checked falls on the short ramp
  // from 0.99 to 1.0.
  weak_source["envelope"] = Json::array({{0.0, 2.0}, {0.99, 2.0}, {1.0, 1.0}});
  const auto mixed =
      call("audio_project_mix",
           {{"id", id}, {"plan", plan({source("base:0", strong_key, 0.0, 1.0), weak_source})}});
  ASSERT_TRUE(mixed.ok) << mixed.value;
  EXPECT_EQ(mixed.value, nullptr);

  const auto heard = play_through(id);
  // Later levels are divided by this one, so a constant gain between the plan and the card cancels
  // out and only the proportions count.
  const float alone = level_at(heard, 0.25);
  // Checked before the divisions, since level_at returns 0 when it finds nothing.
  EXPECT_GT(alone, 0.1f) << "the strong source reached the card";
  // With the weak source doubled, (0.2 + 2 × 0.1) / 0.2 = 2. Once it is alone with a gain of 1,
  // 0.1 / 0.2 = 0.5.
  const struct {
    double seconds;
    float ratio;  // to the strong source alone
  } instants[] = {{0.75, 2.0f}, {1.25, 0.5f}};
  for (const auto& instant : instants) {
    EXPECT_NEAR(level_at(heard, instant.seconds) / alone, instant.ratio, 0.02) << instant.seconds;
  }

  // The weak source without its envelope: both sources together are 1.5 × the strong one.
  const auto cleared = call(
      "audio_project_envelope",
      {{"id", id},
       {"update", {{"projectId", "projet"}, {"sourceId", "take:faible"}, {"envelope", nullptr}}}});
  ASSERT_TRUE(cleared.ok) << cleared.value;
  // The first run left the position at the end of the plan, which is what play_through waits for.
  // Going back to 0 makes the second wait cover a whole run.
  ASSERT_TRUE(call("audio_playback_command",
                   {{"id", id}, {"command", {{"kind", "seek"}, {"seconds", 0.0}}}})
                  .ok);
  const auto again = play_through(id);
  EXPECT_NEAR(level_at(again, 0.75) / level_at(again, 0.25), 1.5f, 0.02);
}

// Walks through the commands in the order a project uses them, then closes the project and tries
// the same commands on a file player.
TEST_F(ProjectPlayers, RefusalsAnswerTheirMessages) {
  const auto file = level_file(folder_.path(), "fort.wav", "0.2");
  // Holds a video stream and no sound. Registration accepts it and gives it a key; the lack of an
  // audio track comes out when a plan uses that key.
  const auto silent = folder_.path() / "muet.mkv";
  std::string error;
  velmiran::platform::run_to_end({testing_support::system_ffmpeg.string(), "-v", "error", "-f",
                                  "lavfi", "-i", "color=size=16x16:duration=0.2", silent.string()},
                                 30s, error);
  const auto invalid_project = refusal("decodeFailed", "Projet audio invalide.");
  // Each pair has one bad field, an empty id or a frame rate that isn't above zero, so the refusal
  // can have no other cause.
  for (const auto& [project_id, fps] :
       std::vector<std::pair<std::string, double>>{{"", 25}, {"projet", 0}, {"projet", -25}}) {
    EXPECT_EQ(
        call("audio_project_open",
             {{"projectId", project_id}, {"duration", 10}, {"fps", fps}, {"selection", selection}})
            .value,
        invalid_project)
        << project_id << " " << fps;
  }

  const auto id = open();
  // The "." in the second path stays in the text, so the two spellings differ as strings while
  // naming the same file. The answer keeps an entry for both, hence three entries, but they share
  // one key.
  const auto keys = register_files(
      id, {file.string(), (folder_.path() / "." / "fort.wav").string(), silent.string()});
  EXPECT_EQ(keys.size(), 3u);
  const auto key = keys.at(file.string()).get<std::string>();
  EXPECT_EQ(keys.at((folder_.path() / "." / "fort.wav").string()), key) << "one file, one key";

  const auto not_found = refusal("decodeFailed", "Le fichier audio local est introuvable.");
  // A relative path and a folder are refused in the same way as a missing file. The 257 paths
  // repeat a single file, so the limit counts the paths requested and not the distinct files.
  const struct {
    std::string id;
    std::vector<std::string> paths;
    Json error;
  } registrations[] = {
      {id, {"fort.wav"}, not_found},
      {id, {folder_.path().string()}, not_found},
      {id, std::vector<std::string>(257, file.string()),
       refusal("decodeFailed", "Trop de médias dans cette demande.")},
      {"autre", {file.string()}, refusal("decodeFailed", "Ce projet audio a été fermé.")},
  };
  for (const auto& r : registrations) {
    const auto answer = call("audio_project_register", {{"id", r.id}, {"paths", r.paths}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, r.error) << r.paths.front();
  }
  // The limit itself is accepted: 256 paths pass where 257 were refused.
  EXPECT_TRUE(call("audio_project_register",
                   {{"id", id}, {"paths", std::vector<std::string>(256, file.string())}})
                  .ok);

  const auto invalid_plan = refusal("decodeFailed", "Plan audio invalide.");
  const auto good = plan({source("base:0", key, 0, 1)});
  // A source id may appear once in a plan, even when the two sources are otherwise identical.
  auto twice = plan({source("base:0", key, 0, 1), source("base:0", key, 0, 1)});
  auto panned = plan({with(source("base:0", key, 0, 1), {{"pan", 1.01}})});
  // The file has a single audio stream, at index 0, so index 1 points past the last one.
  auto second_stream = plan({with(source("base:0", key, 0, 1), {{"audioIndex", 1}})});
  auto no_audio = plan({source("base:0", keys.at(silent.string()), 0, 1)});
  // Each row changes one thing in an accepted plan, often by a hair: 7,999 Hz, a speed of 4.0001,
  // a master gain of 1.0001. The project's 1.5 s make 72,000 frames, and a plan that is two frames
  // longer is already refused.
  const struct {
    std::string id;
    Json plan;
    Json error;
  } mixes[] = {
      {"autre", good, refusal("decodeFailed", "Ce lecteur a été fermé.")},
      {id, with(good, {{"projectId", "autre"}}),
       refusal("mediaUnauthorized", "Ce plan appartient à un autre projet.")},
      {id, with(good, {{"generation", 0}}), invalid_plan},
      {id, with(good, {{"sampleRate", 7'999}}), invalid_plan},
      {id, with(good, {{"speed", 4.0001}}), invalid_plan},
      {id, with(good, {{"masterGain", 1.0001}}), invalid_plan},
      {id, with(good, {{"durationFrames", 72'002}}), invalid_plan},
      {id, twice, invalid_plan},
      {id, panned, invalid_plan},
      {id, plan({source("base:0", "inconnue", 0, 1)}),
       refusal("decodeFailed", "Média non préparé.")},
      {id, second_stream, refusal("decodeFailed", "Piste audio introuvable.")},
      {id, no_audio, refusal("decodeFailed", "Piste audio introuvable.")},
  };
  for (const auto& m : mixes) {
    const auto answer = call("audio_project_mix", {{"id", m.id}, {"plan", m.plan}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, m.error) << m.plan;
  }
  // Values that must still pass. The frame count follows both rate and speed: 1.5 s at 384,000 Hz
  // is 576,000 frames, and at speed 0.05 the project lasts 30 s, which is 1,440,000 frames at
  // 48,000 Hz. A master gain of 0 is a valid setting.
  for (const auto& edge : {with(good, {{"sampleRate", 384'000}, {"durationFrames", 576'000}}),
                           with(good, {{"masterGain", 0}}),
                           with(good, {{"speed", 0.05}, {"durationFrames", 1'440'000}})}) {
    const auto answer = call("audio_project_mix", {{"id", id}, {"plan", edge}});
    EXPECT_TRUE(answer.ok) << edge << answer.value;
  }

  // One point more than 65,536.
  const Json long_envelope(std::vector<Json>(65'537, Json::array({0.0, 1.0})));
  const struct {
    Json update;
    Json error;
  } envelopes[] = {
      {{{"projectId", "autre"}, {"sourceId", "base:0"}, {"envelope", nullptr}},
       refusal("mediaUnauthorized", "Ce plan appartient à un autre projet.")},
      {{{"projectId", "projet"}, {"sourceId", "base:0"}, {"envelope", long_envelope}},
       refusal("decodeFailed", "Enveloppe audio invalide.")},
  };
  // Both updates name a source of the plan mixed last, so neither is refused for an unknown
  // source.
  for (const auto& e : envelopes) {
    EXPECT_EQ(call("audio_project_envelope", {{"id", id}, {"update", e.update}}).value, e.error);
  }

  // A file player is not a project.
  ASSERT_EQ(call("audio_playback_close", {{"id", id}}).value, nullptr);
  const auto opened =
      call("audio_playback_open", {{"path", file.string()}, {"selection", selection}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const auto file_id = opened.value.at("id").get<std::string>();
  // The id belongs to a live player, so the mix says that it is the wrong kind of player and not
  // that it was closed.
  EXPECT_EQ(call("audio_project_mix", {{"id", file_id}, {"plan", good}}).value,
            refusal("decodeFailed", "Ce lecteur n’est pas un projet."));
  // Registration makes no such distinction: a file player gets the same answer as an unknown
  // project.
  EXPECT_EQ(call("audio_project_register", {{"id", file_id}, {"paths", {file.string()}}}).value,
            refusal("decodeFailed", "Ce projet audio a été fermé."));
}

// Project players whose online tracks come from the cloud stand-in through the media relay.
class CloudProjectPlayers : public ProjectPlayers {
 protected:
  // Signing in before the test body matters because a cloud registration is refused while signed
  // out. It also restores the token after a test that ended signed out.
  CloudProjectPlayers() {
    rig().serve(app_);
    rig().sign_in("jeton-1");
  }

  // A player stays tied to the first bundle it registers from, so tests pass another bundle name
  // just to provoke that refusal.
  Answer register_cloud(const std::string& id, const std::vector<std::string>& files,
                        const std::string& bundle = "lot-1") {
    return call("audio_project_register_cloud", {{"id", id}, {"bundle", bundle}, {"files", files}});
  }

  // The snapshot once it shows an error (or after 8 s).
  Json snapshot_when_stopped(const std::string& id) {
    // On a timeout the last snapshot is returned with its error still null, and the caller's
    // comparison reports it.
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    Json snapshot;
    do {
      std::this_thread::sleep_for(50ms);
      snapshot = call("audio_playback_snapshot", {{"id", id}}).value;
    } while (snapshot.at("error").is_null() && std::chrono::steady_clock::now() < deadline);
    return snapshot;
  }

  // Relay sessions that still serve their resources.
  static std::size_t live_relay_sessions() {
    // The relay keeps weak pointers, so an entry may outlive its session. A session counts when
    // something still owns it and it hasn't been stopped; the lock guards the map while it is
    // read.
    auto& relay = *rig().relay;
    std::lock_guard guard(relay.lock);
    return std::ranges::count_if(relay.sessions, [](const auto& entry) {
      const auto session = entry.second.lock();
      return session && session->alive;
    });
  }
};

// Root mean square of the heard frames between two instants after the first audible frame.
float rms_between(const std::vector<float>& frames, double from, double to) {
  // Unlike level_at, silent samples after the first audible one stay in: a sine crosses zero, and
  // a gap in playback has to pull the result down. The windows used here hold whole periods of the
  // 440 Hz tone (0.3 s is 132 of them), so the phase at their edges doesn't matter.
  const auto first = std::find_if(frames.begin(), frames.end(),
                                  [](float sample) { return std::fabs(sample) > 0.01f; });
  const auto begin = static_cast<std::size_t>(from * rate);
  const auto end = static_cast<std::size_t>(to * rate);
  // Has to come before the loop, which would otherwise step past the end of the capture.
  if (first == frames.end() || frames.end() - first < static_cast<std::ptrdiff_t>(end)) {
    ADD_FAILURE() << "nothing heard until " << to << " s";
    return 0;
  }
  double sum = 0;
  for (auto sample = first + begin; sample != first + end; ++sample) sum += *sample * *sample;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin)));
}

TEST_F(CloudProjectPlayers, ACloudTrackPlaysThroughTheRelayAndAStalledSegmentResumes) {
  // Makes half-second segments named after the track with their index added, so "output_emb_01.ts"
  // is segment 1 of "output_emb_0".
  rig().write_hls("output_emb_0", "aevalsrc=0.25*sin(2*PI*440*t):s=48000:d=2", 0.5);
  // The second segment stops for longer than the relay waits for a chunk: the relay asks the
  // rest of it again, and the track plays on without a gap.
  rig().host->script("output_emb_01.ts", Json::array({{{"stall_after", 2000}, {"stall", 1.0}}}));
  const auto id = open();
  // The same name twice in one request gives a single entry and a single key.
  const auto keys = register_cloud(id, {"output_emb_0.m3u8", "output_emb_0.m3u8"});
  ASSERT_TRUE(keys.ok) << keys.value;
  ASSERT_EQ(keys.value.size(), 1u);
  const auto key = keys.value.at("output_emb_0.m3u8").get<std::string>();
  const auto again = register_cloud(id, {"output_emb_0.m3u8"});
  EXPECT_EQ(again.value, keys.value) << "a registered track keeps its key";

  ASSERT_TRUE(
      call("audio_project_mix", {{"id", id}, {"plan", plan({source("cloud:0", key, 0, 1.5)})}}).ok);
  const auto heard = play_through(id);
  // A sine of peak 0.25 has an RMS of 0.25/√2, and FFmpeg spreads a mono track over two
  // channels at 1/√2 each: 0.125 throughout, across the stalled segment too.
  for (const auto& [from, to] : {std::pair{0.1, 0.4}, {0.5, 0.9}, {1.0, 1.4}}) {
    // The middle window lies in the segment that stalls, so silence or lost sound there would
    // bring its level below the tolerance.
    EXPECT_NEAR(rms_between(heard, from, to), 0.125f, 0.01f) << from;
  }
  // Ranges are kept as JSON text: a string keeps its quotes and a missing range reads null. That
  // is why the prefix searched for below starts with a quote.
  std::vector<std::string> ranges;
  for (const auto& request : rig().host->requests()) {
    if (request.at("name") == "output_emb_01.ts") ranges.push_back(request.at("range").dump());
  }
  // Stops the test here if there was no second request, because the search below starts at the
  // second element.
  ASSERT_GE(ranges.size(), 2u);
  // FFmpeg itself may ask the segment again from its start on a loaded machine; the relay's own
  // resume is the request that starts where the stalled body stopped.
  EXPECT_TRUE(std::any_of(ranges.begin() + 1, ranges.end(), [](const std::string& range) {
    return range.starts_with("\"bytes=2");
  })) << "resumed after the bytes it had";

  // Two registrations were made for this player, yet they share one relay session.
  ASSERT_EQ(live_relay_sessions(), 1u);
  ASSERT_EQ(call("audio_playback_close", {{"id", id}}).value, nullptr);
  EXPECT_EQ(live_relay_sessions(), 0u) << "closing the player closes its relay session";
}

TEST_F(CloudProjectPlayers, RegistrationRefusalsAnswerTheirMessages) {
  rig().write_hls("output_emb_0", "sine=frequency=440:sample_rate=48000:duration=1", 0.5);
  const auto invalid = refusal("decodeFailed", "Pistes en ligne invalides.");
  // Case matters, the name must end in .m3u8 and must start with one of the known prefixes. One
  // bad name refuses the whole list, as the pair with "output_stem_.ts" shows.
  const std::vector<std::string> refused_names[] = {
      {"output_emb_0.M3U8"},
      {"Output_emb_0.m3u8"},
      {"output_emb_"},
      {"output_audio_0.m3u8"},
      {"output_emb_0.m3u8", "output_stem_.ts"},
      std::vector<std::string>(257, "output_emb_0.m3u8")};
  for (const auto& names : refused_names) {
    EXPECT_EQ(register_cloud("inconnu", names).value, invalid) << names.front();
  }
  // The same unknown project now gets another message: names are checked first and the project is
  // looked up afterwards. This name has nothing between prefix and extension and still passes.
  EXPECT_EQ(register_cloud("inconnu", {"output_stem_.m3u8"}).value,
            refusal("decodeFailed", "Ce projet audio a été fermé."));

  const auto id = open();
  const auto probes_before = rig().host->requests_for("output_emb_0.m3u8");
  // Signed out before the player's first successful registration. The refusal doesn't stop the
  // player, since the same id registers normally below.
  velmiran::relay_set_auth(*rig().relay, std::nullopt);
  EXPECT_EQ(register_cloud(id, {"output_emb_0.m3u8"}).value,
            refusal("mediaUnauthorized",
                    "Vous êtes déconnecté. Reconnectez-vous pour lire le média en ligne."));
  velmiran::relay_set_auth(*rig().relay, "jeton-1");

  // An empty request opens the link to its bundle all the same.
  const auto empty = register_cloud(id, {});
  ASSERT_TRUE(empty.ok) << empty.value;
  EXPECT_EQ(empty.value, Json::object());
  // The empty request already tied the player to "lot-1". Asking for another bundle is refused
  // without stopping the player, as the next call shows.
  EXPECT_EQ(register_cloud(id, {"output_emb_0.m3u8"}, "lot-2").value,
            refusal("decodeFailed", "Le média en ligne a changé. Rouvrez le projet."));
  const auto many = register_cloud(id, std::vector<std::string>(256, "output_emb_0.m3u8"));
  EXPECT_TRUE(many.ok) << many.value;
  // The 256 copies of the name led to one request to the host, and the refused registrations above
  // added none.
  EXPECT_EQ(rig().host->requests_for("output_emb_0.m3u8") - probes_before, 1u) << "probed once";

  // A track the cloud no longer has: the relay's own account, and the player stops on it.
  EXPECT_EQ(
      register_cloud(id, {"output_emb_9.m3u8"}).value,
      refusal("decodeFailed", "Le média en ligne a été remplacé ou supprimé. Rouvrez le projet."));
  const auto reopened = open();
  EXPECT_NE(reopened, id) << "a stopped player is replaced at once";
  // The new player has no bundle yet, so the one refused to its predecessor is accepted here.
  EXPECT_TRUE(register_cloud(reopened, {"output_emb_0.m3u8"}, "lot-2").ok);

  ASSERT_EQ(call("audio_playback_close", {{"id", reopened}}).value, nullptr);
  const auto file = level_file(folder_.path(), "fort.wav", "0.2");
  const auto file_player =
      call("audio_playback_open", {{"path", file.string()}, {"selection", selection}});
  ASSERT_TRUE(file_player.ok) << file_player.value;
  // Here a file player is told what it is, whereas registering local files answers that the
  // project was closed.
  EXPECT_EQ(register_cloud(file_player.value.at("id"), {"output_emb_0.m3u8"}).value,
            refusal("decodeFailed", "Ce lecteur n’est pas un projet."));
}

TEST_F(CloudProjectPlayers, A401OrASignOutStopsThePlayerWithItsMessage) {
  open_log();
  rig().write_hls("output_emb_1", "sine=frequency=440:sample_rate=48000:duration=1.5", 0.5);
  // Segment 2 of the track, about a second in. The script holds a single 401, so the second player
  // below gets the real segment.
  rig().host->script("output_emb_12.ts", Json::array({{{"status", 401}}}));
  const auto id = open();
  const auto keys = register_cloud(id, {"output_emb_1.m3u8"});
  ASSERT_TRUE(keys.ok) << keys.value;
  const auto key = keys.value.at("output_emb_1.m3u8").get<std::string>();
  const auto cloud_plan = plan({source("cloud:1", key, 0, 1.5)});
  ASSERT_TRUE(call("audio_project_mix", {{"id", id}, {"plan", cloud_plan}}).ok);
  play(id);
  const auto expired = snapshot_when_stopped(id);
  EXPECT_EQ(expired.at("error"),
            refusal("mediaUnauthorized",
                    "L’accès au média en ligne a expiré. Reconnectez-vous puis réessayez."));
  EXPECT_EQ(expired.at("phase"), "error");
  EXPECT_EQ(live_relay_sessions(), 0u);

  // Signed out while a track plays.
  const auto second = open();
  // The first player's relay session is gone, so the track is registered again and the plan uses
  // the key from this answer.
  const auto second_keys = register_cloud(second, {"output_emb_1.m3u8"});
  ASSERT_TRUE(second_keys.ok) << second_keys.value;
  auto second_plan = plan(
      {source("cloud:1", second_keys.value.at("output_emb_1.m3u8").get<std::string>(), 0, 1.5)});
  ASSERT_TRUE(call("audio_project_mix", {{"id", second}, {"plan", second_plan}}).ok);
  play(second);
  // A null token signs out, this time through the command and not directly on the relay.
  ASSERT_TRUE(call("audio_cloud_set_auth", {{"token", nullptr}}).ok);
  const auto signed_out = snapshot_when_stopped(second);
  EXPECT_EQ(signed_out.at("error"),
            refusal("mediaUnauthorized",
                    "Vous êtes déconnecté. Reconnectez-vous pour lire le média en ligne."));
  // The stopped player keeps its error: mixing again, even with a plan it had accepted, answers
  // that error and doesn't restart it.
  EXPECT_EQ(call("audio_project_mix", {{"id", second}, {"plan", second_plan}}).value,
            signed_out.at("error"))
      << "its online media are no longer relayed";
  // The expected lines are regular expressions, hence the escaped brackets and full stops around
  // the messages.
  expect_log(velmiran::playback_log_target,
             {"\\[native-audio\\] lecteur " + id +
                  " arrêté sur une erreur \\(mediaUnauthorized\\) : L’accès au média en ligne "
                  "a expiré\\. Reconnectez-vous puis réessayez\\.",
              "\\[native-audio\\] lecteur " + second +
                  " arrêté sur une erreur \\(mediaUnauthorized\\) : Vous êtes déconnecté\\. "
                  "Reconnectez-vous pour lire le média en ligne\\."});
}

}  // namespace

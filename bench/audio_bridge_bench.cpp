// The audio bridge against its goals, on this machine, through the dispatcher's real commands
// over players that play into a clocked virtual card. Audible is the instant the card plays the
// first sample above silence it captured: its callback's scheduled instant, plus the card's
// latency, plus the sample's place in the block.
// - `audio_playback_snapshot` answers while a file plays (goal: p99 ≤ 1 ms);
// - a project of 8 local sources, from `audio_project_open` to audible (goal: p95 ≤ 400 ms), and
//   its registration of the 8 files (goal: ≤ 300 ms with 6 probe workers), cold (fresh copies,
//   so nothing is known of them yet: the WAVs' headers are read, ffprobe runs for the others)
//   and warm (files already probed);
// - a cloud track through the media relay, from play to audible (goal: p95 ≤ 600 ms);
// - a file player and a project player, from play (sent right after the opening, as a user who
//   presses play at once) and from a seek to the moment the engine reports sound at the output
//   (`audibleSeconds`, from the device's own delay), on the virtual card and, when a PulseAudio
//   server is named (PULSE_SERVER, as scripts/run-bench.sh arranges), on the system's "default"
//   output through it (goal: median and p95 of ten starts ≤ 300 ms, and the file player within
//   1.5× the project player on the same device). The studio's audio state, with its hold of the
//   default output, lives from the bench's start. The default output is measured three times:
//   with no other client of the server, with another client asking the null sink for a short
//   latency (as a sound card's sink runs), and without the studio's hold (as players met the idle
//   sink before it). On the virtual card the players also run with the studio's whole-track
//   decodes, so that a seek reads the decoded tone (goal for the seek: within 300 ms).
// Prints the figures; timings are reported, never gated.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio_bridge/relay/relay.hpp"
#include "audio_bridge/state.hpp"
#include "audio_engine/output_virtual.hpp"
#include "commands/dispatcher.hpp"
#include "media_server/server.hpp"
#include "platform/child_process.hpp"
#include "support/app_support.hpp"
#include "support/cloud_relay_rig.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_card_players.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell::Json;
namespace fs = std::filesystem;

constexpr std::uint32_t card_rate = 48'000;
// The virtual card plays each sample this long after its callback.
const auto card_latency = velmiran::audio::VirtualDevice{}.latency;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "audio_bridge_bench: %s\n", what.c_str());
  std::exit(1);
}

void run_or_die(const std::vector<std::string>& argv) {
  std::string error;
  const auto run = velmiran::platform::run_to_end(argv, 60s, error);
  if (run.exit.code != 0) die(argv[0] + " failed: " + error + " " + run.stderr_text);
}

// "p50 … p95 … max …" of a series in milliseconds, with its p95 as a ratio to `goal_ms`.
std::string summary(const std::vector<double>& ms, double goal_ms) {
  char line[160];
  std::snprintf(line, sizeof line,
                "p50 %.1f ms, p95 %.1f ms, max %.1f ms (goal p95 <= %.0f ms: %.2f x)",
                percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0), goal_ms,
                percentile(ms, 0.95) / goal_ms);
  return line;
}

struct Answered {
  Json value;
  Clock::time_point at;  // when the reply arrived, on the answering thread
};

// Invokes `command` as the main page would; a refusal or no answer in 20 s ends the bench.
Answered invoke(shell::App& app, const std::string& command, Json body) {
  auto promise = std::make_shared<std::promise<Answered>>();
  auto answered = promise->get_future();
  shell::Invoke sent{command, std::move(body), "main",
                     std::make_shared<shell::Reply>([promise, command](bool ok, std::string json) {
                       const auto at = Clock::now();
                       if (!ok) die(command + " refused: " + json);
                       promise->set_value({Json::parse(json), at});
                     })};
  if (!velmiran::invoke_handler(app, sent)) die(command + " not handled");
  if (answered.wait_for(20s) != std::future_status::ready) die(command + " gave no answer");
  return answered.get();
}

using Bridge = testing_support::VirtualCardApp;
const Json& card_selection = testing_support::virtual_card_selection;

Json call(Bridge& bridge, const std::string& command, Json body) {
  return invoke(bridge.app, command, std::move(body)).value;
}

// Whether one captured f32 frame of `channels` samples is above silence (-80 dBFS).
bool audible_frame(const std::uint8_t* frame, std::size_t channels) {
  for (std::size_t channel = 0; channel < channels; ++channel) {
    float sample;
    std::memcpy(&sample, frame + channel * sizeof sample, sizeof sample);
    if (std::fabs(sample) > 1e-4f) return true;
  }
  return false;
}

// When the card plays captured frame `frame`: its block's scheduled callback instant, plus the
// card's latency, plus the frame's place in the block. The capture's lock is held.
Clock::time_point played_at(const velmiran::audio::VirtualCapture& capture, std::size_t frame) {
  const std::size_t frame_bytes = capture.config.channels * sizeof(float);
  const std::size_t block_frames = capture.bytes.size() / frame_bytes / capture.callback_ns.size();
  const auto called =
      Clock::time_point(std::chrono::nanoseconds(capture.callback_ns[frame / block_frames]));
  return called + card_latency +
         std::chrono::nanoseconds(1'000'000'000ull * (frame % block_frames) / capture.config.rate);
}

// When the card plays the first frame above silence that it captured; waits up to 5 s for it,
// looking every millisecond (the instant is the capture's, not the look's).
std::optional<Clock::time_point> audible_instant(velmiran::audio::VirtualCapture& capture) {
  const auto deadline = Clock::now() + 5s;
  for (std::size_t frame = 0; Clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    std::lock_guard lock(capture.mutex);
    if (capture.config.format != velmiran::audio::SampleFormat::f32) die("the card is not f32");
    const std::size_t frame_bytes = capture.config.channels * sizeof(float);
    for (; frame < capture.bytes.size() / frame_bytes; ++frame) {
      if (audible_frame(capture.bytes.data() + frame * frame_bytes, capture.config.channels)) {
        return played_at(capture, frame);
      }
    }
  }
  return std::nullopt;
}

// Sends play and the video's anchor to player `id`; answers when play was sent.
Clock::time_point play(Bridge& bridge, const std::string& id) {
  const auto sent = Clock::now();
  const auto generation =
      call(bridge, "audio_playback_command", {{"id", id}, {"command", {{"kind", "play"}}}});
  call(bridge, "audio_playback_command",
       {{"id", id},
        {"command", {{"kind", "videoReady"}, {"generation", generation}, {"ready", true}}}});
  return sent;
}

void snapshot_bench(const fs::path& folder) {
  const auto tone = folder / "ton.wav";
  run_or_die({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=30", tone.string()});
  Bridge bridge;
  const auto id =
      call(bridge, "audio_playback_open", {{"path", tone.string()}, {"selection", card_selection}})
          .at("id")
          .get<std::string>();
  play(bridge, id);
  std::vector<double> answers;
  for (int i = 0; i < 2000; ++i) {
    const auto sent = Clock::now();
    answers.push_back(
        ms_between(sent, invoke(bridge.app, "audio_playback_snapshot", {{"id", id}}).at));
    std::this_thread::sleep_for(1ms);
  }
  std::printf(
      "audio_playback_snapshot answer, 2000 polls while playing: p50 %.3f ms, p99 %.3f ms, "
      "max %.3f ms (goal p99 <= 1 ms: p99 = %.2f x goal)\n",
      percentile(answers, 0.5), percentile(answers, 0.99), percentile(answers, 1.0),
      percentile(answers, 0.99) / 1.0);
  call(bridge, "audio_playback_close", {{"id", id}});
}

constexpr double project_seconds = 3.0;

// A project's plan: every source over the whole project, evenly panned, gains summing to one.
Json project_plan(const std::string& project, const std::vector<std::string>& keys) {
  const auto frames = static_cast<std::uint64_t>(project_seconds * card_rate);
  Json sources = Json::array();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const double pan =
        keys.size() > 1 ? -1.0 + 2.0 * static_cast<double>(i) / static_cast<double>(keys.size() - 1)
                        : 0.0;
    sources.push_back({{"id", "source:" + std::to_string(i)},
                       {"mediaKey", keys[i]},
                       {"audioIndex", 0},
                       {"startFrame", 0},
                       {"sourceStartFrame", 0},
                       {"frameCount", frames},
                       {"gain", 1.0 / static_cast<double>(keys.size())},
                       {"pan", pan},
                       {"preservePitch", true},
                       {"envelope", nullptr}});
  }
  return {{"generation", 1}, {"projectId", project},         {"sampleRate", card_rate},
          {"speed", 1.0},    {"durationFrames", frames},     {"masterGain", 1.0},
          {"muted", false},  {"sources", std::move(sources)}};
}

// 8 tones of different pitches, WAV at 48 kHz and AAC in M4A at 44.1 kHz in turn.
std::vector<fs::path> project_tones(const fs::path& folder) {
  std::vector<fs::path> tones;
  for (int i = 0; i < 8; ++i) {
    const bool wav = i % 2 == 0;
    const auto tone = folder / ("ton" + std::to_string(i) + (wav ? ".wav" : ".m4a"));
    run_or_die({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(220 * (i + 1)) + ":sample_rate=" +
                    (wav ? "48000" : "44100") + ":duration=" + std::to_string(project_seconds),
                "-c:a", wav ? "pcm_s16le" : "aac", tone.string()});
    tones.push_back(tone);
  }
  return tones;
}

// Copies of `files` in a new folder `name` of `folder`: new paths, so nothing is probed yet.
std::vector<std::string> fresh_copies(const std::vector<fs::path>& files, const fs::path& folder,
                                      const std::string& name) {
  fs::create_directory(folder / name);
  std::vector<std::string> copies;
  for (const auto& file : files) {
    copies.push_back((folder / name / file.filename()).string());
    fs::copy_file(file, copies.back());
  }
  return copies;
}

// Milliseconds of each step of one project played from open to audible.
struct ProjectRun {
  double open, registration, mix, play_to_audible, whole;
};

ProjectRun play_project(Bridge& bridge, const std::vector<std::string>& paths) {
  const auto start = Clock::now();
  const auto opened = invoke(bridge.app, "audio_project_open",
                             {{"projectId", "projet-bench"},
                              {"duration", project_seconds},
                              {"fps", 25},
                              {"selection", card_selection}});
  const auto id = opened.value.at("id").get<std::string>();
  const auto registered =
      invoke(bridge.app, "audio_project_register", {{"id", id}, {"paths", paths}});
  std::vector<std::string> keys;
  for (const auto& path : paths) keys.push_back(registered.value.at(path).get<std::string>());
  const auto mixed = invoke(bridge.app, "audio_project_mix",
                            {{"id", id}, {"plan", project_plan("projet-bench", keys)}});
  const auto played = play(bridge, id);
  const auto heard = audible_instant(*bridge.output->latest_capture());
  if (!heard) die("the project was never heard");
  call(bridge, "audio_playback_close", {{"id", id}});
  return {ms_between(start, opened.at), ms_between(opened.at, registered.at),
          ms_between(registered.at, mixed.at), ms_between(played, *heard),
          ms_between(start, *heard)};
}

void print_project_runs(const char* kind, const std::vector<ProjectRun>& runs) {
  std::vector<double> open, registration, mix, audible, whole, registration_share;
  for (const auto& run : runs) {
    open.push_back(run.open);
    registration.push_back(run.registration);
    mix.push_back(run.mix);
    audible.push_back(run.play_to_audible);
    whole.push_back(run.whole);
    registration_share.push_back(100 * run.registration / run.whole);
  }
  std::printf("project of 8 local sources, %s, %zu runs:\n", kind, runs.size());
  std::printf("  open to audible: %s\n", summary(whole, 400).c_str());
  std::printf("  registration of 8 files, 6 probe workers: %s\n",
              summary(registration, 300).c_str());
  std::printf(
      "  p50 of the steps: open %.1f ms, registration %.1f ms (%.0f %% of the whole), mix %.1f "
      "ms, play to audible %.1f ms\n",
      percentile(open, 0.5), percentile(registration, 0.5), percentile(registration_share, 0.5),
      percentile(mix, 0.5), percentile(audible, 0.5));
}

void project_bench(const fs::path& folder) {
  const auto tones = project_tones(folder);
  Bridge bridge;
  std::vector<ProjectRun> cold, warm;
  const auto probed = fresh_copies(tones, folder, "probed");
  play_project(bridge, probed);
  for (int run = 0; run < 20; ++run) {
    cold.push_back(play_project(bridge, fresh_copies(tones, folder, "run" + std::to_string(run))));
    warm.push_back(play_project(bridge, probed));
  }
  print_project_runs("cold (fresh files, never probed)", cold);
  print_project_runs("warm (files already probed)", warm);
}

// A cloud track of the stand-in through the relay of a running media server, played in a
// project from the play command to audible.
void cloud_bench() {
  // The application's waits; served until the process ends, as in the application.
  auto& cloud =
      *std::make_unique<testing_support::CloudRelayRig>(velmiran::RelayTimings{}).release();
  cloud.write_hls("output_emb_0", "sine=frequency=440:sample_rate=48000:duration=20", 2);
  cloud.sign_in("jeton-bench");
  Bridge bridge;
  cloud.serve(bridge.app);

  std::vector<double> registration, play_to_audible;
  for (int run = 0; run < 20; ++run) {
    const auto id = call(bridge, "audio_project_open",
                         {{"projectId", "projet-nuage"},
                          {"duration", project_seconds},
                          {"fps", 25},
                          {"selection", card_selection}})
                        .at("id")
                        .get<std::string>();
    const auto sent = Clock::now();
    const auto registered =
        invoke(bridge.app, "audio_project_register_cloud",
               {{"id", id}, {"bundle", "bundle-bench"}, {"files", {"output_emb_0.m3u8"}}});
    registration.push_back(ms_between(sent, registered.at));
    const auto key = registered.value.at("output_emb_0.m3u8").get<std::string>();
    call(bridge, "audio_project_mix", {{"id", id}, {"plan", project_plan("projet-nuage", {key})}});
    const auto played = play(bridge, id);
    const auto heard = audible_instant(*bridge.output->latest_capture());
    if (!heard) die("the cloud track was never heard");
    play_to_audible.push_back(ms_between(played, *heard));
    call(bridge, "audio_playback_close", {{"id", id}});
  }
  std::printf("cloud track through the relay, 20 runs:\n");
  std::printf("  play to audible: %s\n", summary(play_to_audible, 600).c_str());
  std::printf(
      "  registration (relay session, ffprobe through the relay): p50 %.1f ms, p95 %.1f "
      "ms\n",
      percentile(registration, 0.5), percentile(registration, 0.95));
  cloud.host.reset();  // the stand-in ends before the program does
}

// The players of an app on one output: the virtual card, or the system's outputs.
struct Outputs {
  const char* name;
  shell::App& app;
  const Json& selection;
};

// Players on the system's outputs ("alsa:default" follows PulseAudio).
struct SystemOutputApp {
  SystemOutputApp() {
    app.manage(state);
    testing_support::manage_system_ffmpeg(app);
  }
  std::shared_ptr<velmiran::NativeAudioState> state =
      std::make_shared<velmiran::NativeAudioState>();
  shell::App app{testing_support::embedded_context(), {}};
};

const Json default_selection = {{"host", "alsa"},
                                {"deviceKey", "alsa:default"},
                                {"channels", {0, 1}},
                                {"sampleRate", nullptr},
                                {"buffer", {{"kind", "default"}}}};

// From `from` to the first snapshot of generation `generation` that reports sound at the
// output, polled every millisecond (at most 10 s).
double to_reported_audible(shell::App& app, const std::string& id, std::uint64_t generation,
                           Clock::time_point from) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    const auto snapshot = invoke(app, "audio_playback_snapshot", {{"id", id}}).value;
    if (snapshot.at("generation") == generation && !snapshot.at("audibleSeconds").is_null()) {
      return ms_between(from, Clock::now());
    }
    std::this_thread::sleep_for(1ms);
  }
  die("no sound reported in 10 s");
}

// Play sent right after `id` opened, then a seek to 1 s while playing: both to audible.
std::pair<double, double> start_and_seek(shell::App& app, const std::string& id) {
  const auto played = Clock::now();
  const auto generation =
      invoke(app, "audio_playback_command", {{"id", id}, {"command", {{"kind", "play"}}}})
          .value.get<std::uint64_t>();
  invoke(app, "audio_playback_command",
         {{"id", id},
          {"command", {{"kind", "videoReady"}, {"generation", generation}, {"ready", true}}}});
  const double start = to_reported_audible(app, id, generation, played);
  std::this_thread::sleep_for(200ms);
  const auto sought = Clock::now();
  const auto next = invoke(app, "audio_playback_command",
                           {{"id", id}, {"command", {{"kind", "seek"}, {"seconds", 1.0}}}})
                        .value.get<std::uint64_t>();
  invoke(
      app, "audio_playback_command",
      {{"id", id}, {"command", {{"kind", "videoReady"}, {"generation", next}, {"ready", true}}}});
  const double seek = to_reported_audible(app, id, next, sought);
  invoke(app, "audio_playback_close", {{"id", id}});
  return {start, seek};
}

void print_starts(const char* player, const char* output, const std::vector<double>& starts,
                  const std::vector<double>& seeks) {
  std::printf(
      "  %s, %s: play to audible p50 %.1f ms, p95 %.1f ms (goal <= 300 ms: %.2f x), max "
      "%.1f; seek to audible p50 %.1f ms (max %.1f)\n",
      player, output, percentile(starts, 0.5), percentile(starts, 0.95),
      percentile(starts, 0.95) / 300.0, percentile(starts, 1.0), percentile(seeks, 0.5),
      percentile(seeks, 1.0));
}

struct StartFigures {
  double file_p50, file_p95, project_p50, project_p95;
};

constexpr int start_runs = 10;

// Ten file players and ten project players of one tone on `outputs`; the file player's median
// start against its goal.
StartFigures start_bench(const fs::path& folder, const Outputs& outputs) {
  const auto tone = folder / "ton-long.wav";
  if (!fs::exists(tone)) {
    run_or_die({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=4", tone.string()});
  }
  std::vector<double> file_starts, file_seeks, project_starts, project_seeks;
  for (int run = 0; run < start_runs; ++run) {
    const auto opened = invoke(outputs.app, "audio_playback_open",
                               {{"path", tone.string()}, {"selection", outputs.selection}});
    const auto [start, seek] =
        start_and_seek(outputs.app, opened.value.at("id").get<std::string>());
    file_starts.push_back(start);
    file_seeks.push_back(seek);

    const auto id = invoke(outputs.app, "audio_project_open",
                           {{"projectId", "projet-demarrage"},
                            {"duration", project_seconds},
                            {"fps", 25},
                            {"selection", outputs.selection}})
                        .value.at("id")
                        .get<std::string>();
    const auto registered =
        invoke(outputs.app, "audio_project_register", {{"id", id}, {"paths", {tone.string()}}})
            .value;
    const auto key = registered.at(tone.string()).get<std::string>();
    invoke(outputs.app, "audio_project_mix",
           {{"id", id}, {"plan", project_plan("projet-demarrage", {key})}});
    const auto [project_start, project_seek] = start_and_seek(outputs.app, id);
    project_starts.push_back(project_start);
    project_seeks.push_back(project_seek);
  }
  std::printf("players started at once after their opening, %d runs, %s:\n", start_runs,
              outputs.name);
  print_starts("file player", outputs.name, file_starts, file_seeks);
  print_starts("project player", outputs.name, project_starts, project_seeks);
  const double file = percentile(file_starts, 0.5);
  std::printf(
      "  file player start p50 against 300 ms: %.2f x; against the project player: %.2f x "
      "(goal <= 1.5 x)\n",
      file / 300.0, file / percentile(project_starts, 0.5));
  return {file, percentile(file_starts, 0.95), percentile(project_starts, 0.5),
          percentile(project_starts, 0.95)};
}

// The default output's starts beside the virtual card's.
void print_beside_card(const StartFigures& output, const StartFigures& card) {
  std::printf(
      "  against the virtual card: file player p50 %.2f x, p95 %.2f x; project player p50 %.2f "
      "x, p95 %.2f x\n",
      output.file_p50 / card.file_p50, output.file_p95 / card.file_p95,
      output.project_p50 / card.project_p50, output.project_p95 / card.project_p95);
}

// A client recording the null sink's monitor at 10 ms, so that the sink renders in short blocks
// as a sound card's sink does; it stops with the object. An idle null sink renders 2 s ahead:
// the client's short blocks begin once the block under way has ended.
struct ShortLatencyClient {
  ShortLatencyClient() {
    velmiran::platform::ChildOptions options;
    options.argv = {"/usr/bin/parec", "-d", "nullA.monitor", "--latency-msec=10", "--raw"};
    options.on_stdout_bytes = [](std::string_view) {};
    std::string error;
    child = velmiran::platform::ChildProcess::spawn(std::move(options), error);
    if (!child) die("parec: " + error);
    std::this_thread::sleep_for(2200ms);
  }
  std::unique_ptr<velmiran::platform::ChildProcess> child;
};

}  // namespace

int main() {
  testing_support::TempDir folder;
  // The studio's audio state lives from its start, long before a first play.
  std::optional<SystemOutputApp> system;
  if (std::getenv("PULSE_SERVER")) system.emplace();
  snapshot_bench(folder.path());
  project_bench(folder.path());
  cloud_bench();
  StartFigures card_starts{};
  {
    Bridge card;
    card_starts = start_bench(folder.path(), {"virtual card", card.app, card_selection});
  }
  {
    // As the studio plays: the tone decoded once (by its first player) into the cache folder.
    Bridge card;
    card.state->decoded_sounds =
        std::make_shared<velmiran::audio::DecodedSounds>(folder.path() / "audio-pcm");
    start_bench(folder.path(), {"virtual card, tracks decoded once", card.app, card_selection});
  }
  if (system) {
    print_beside_card(start_bench(folder.path(), {"default output, no other client", system->app,
                                                  default_selection}),
                      card_starts);
    {
      const ShortLatencyClient client;
      print_beside_card(start_bench(folder.path(), {"default output, another client asking 10 ms",
                                                    system->app, default_selection}),
                        card_starts);
    }
    // What a player met before the studio held the output: the sink left idle.
    system->state->latency_hold.reset();
    print_beside_card(
        start_bench(folder.path(), {"default output, no other client, without the studio's hold",
                                    system->app, default_selection}),
        card_starts);
  } else {
    std::printf("default output: no PulseAudio server named (PULSE_SERVER), not measured\n");
  }
  return 0;
}

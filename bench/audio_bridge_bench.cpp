// The audio bridge against its goals, on this machine:
// - `audio_playback_snapshot` through the dispatcher while a file plays into a clocked virtual
//   card (goal: answer p99 ≤ 1 ms);
// - a cloud track through the media relay: FFmpeg started on the relay's playlist until its first
//   decoded PCM, against the same HLS read from local files (goal for play to audible through
//   the relay: p95 ≤ 600 ms).
// Prints the figures; timings are reported, never gated.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_engine/output_virtual.hpp"
#include "commands/dispatcher.hpp"
#include "ffmpeg_setup.hpp"
#include "native_audio.hpp"
#include "native_audio_relay.hpp"
#include "platform/child_process.hpp"
#include "proxy/server.hpp"
#include "support/app_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell::Json;
namespace fs = std::filesystem;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run_or_die(const std::vector<std::string>& argv) {
  std::string error;
  const auto run = velmiran::platform::run_to_end(argv, 60s, error);
  if (run.exit.code != 0) {
    std::fprintf(stderr, "%s failed: %s %s\n", argv[0].c_str(), error.c_str(),
                 run.stderr_text.c_str());
    std::exit(1);
  }
}

Json call(shell::App& app, const std::string& command, Json body) {
  testing_support::SentInvoke sent(app, command, std::move(body));
  const auto answer = sent.wait(false, 20s);
  if (!answer || !answer->ok) {
    std::fprintf(stderr, "%s refused: %s\n", command.c_str(),
                 answer ? answer->value.dump().c_str() : "no answer");
    std::exit(1);
  }
  return answer->value;
}

// Milliseconds from the invoke to its answer, waited for without polling.
double answer_ms(shell::App& app, const std::string& command, Json body) {
  std::promise<void> answered;
  auto done = answered.get_future();
  const auto start = Clock::now();
  shell::Invoke invoke{
      command, std::move(body), "main",
      std::make_shared<shell::Reply>([&answered](bool, std::string) { answered.set_value(); })};
  velmiran::invoke_handler(app, invoke);
  done.wait();
  return ms_since(start);
}

void snapshot_bench(const fs::path& folder) {
  const auto tone = folder / "ton.wav";
  run_or_die({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=30", tone.string()});
  auto output = std::make_shared<velmiran::audio::VirtualOutput>(true);
  output->set_devices({velmiran::audio::VirtualDevice{"a", "Carte A"}}, "a");
  shell::App app{testing_support::embedded_context(), {}};
  app.manage(std::make_shared<velmiran::NativeAudioState>(
      std::make_shared<velmiran::audio::OutputHosts>(velmiran::audio::OutputHosts{output})));
  auto ffmpeg = std::make_shared<velmiran::FfmpegState>();
  velmiran::ffmpeg_state_set(*ffmpeg, {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "5.1", false,
                                       velmiran::FfmpegSource::system});
  app.manage(ffmpeg);
  const Json selection = {{"host", "alsa"},
                          {"deviceKey", "alsa:a"},
                          {"channels", {0, 1}},
                          {"sampleRate", nullptr},
                          {"buffer", {{"kind", "default"}}}};
  const auto id =
      call(app, "audio_playback_open", {{"path", tone.string()}, {"selection", selection}})
          .at("id")
          .get<std::string>();
  const auto generation =
      call(app, "audio_playback_command", {{"id", id}, {"command", {{"kind", "play"}}}});
  call(app, "audio_playback_command",
       {{"id", id},
        {"command", {{"kind", "videoReady"}, {"generation", generation}, {"ready", true}}}});
  std::vector<double> answers;
  for (int i = 0; i < 2000; ++i) {
    answers.push_back(answer_ms(app, "audio_playback_snapshot", {{"id", id}}));
    std::this_thread::sleep_for(1ms);
  }
  std::printf(
      "audio_playback_snapshot answer, 2000 polls while playing: p50 %.3f ms, p99 %.3f ms, "
      "max %.3f ms (goal p99 <= 1 ms)\n",
      percentile(answers, 0.5), percentile(answers, 0.99), percentile(answers, 1.0));
  call(app, "audio_playback_close", {{"id", id}});
}

// Milliseconds from FFmpeg's start on `input` to its first decoded PCM bytes.
double first_pcm_ms(const std::string& input, const std::string& whitelist) {
  std::mutex mutex;
  std::condition_variable arrived;
  bool got = false;
  velmiran::platform::ChildOptions options{{"/usr/bin/ffmpeg", "-v", "error", "-protocol_whitelist",
                                            whitelist, "-i", input, "-f", "s16le", "-ac", "2",
                                            "-ar", "48000", "pipe:1"}};
  options.on_stdout_bytes = [&](std::string_view) {
    std::lock_guard lock(mutex);
    got = true;
    arrived.notify_all();
  };
  const auto start = Clock::now();
  std::string error;
  auto child = velmiran::platform::ChildProcess::spawn(std::move(options), error);
  std::unique_lock lock(mutex);
  arrived.wait_for(lock, 10s, [&] { return got; });
  const auto elapsed = ms_since(start);
  lock.unlock();
  if (child) child->kill_tree();
  return got ? elapsed : 1e9;
}

void relay_bench(const fs::path& folder) {
  run_or_die({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=20", "-c:a", "aac", "-f", "hls",
              "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_filename",
              (folder / "track%d.ts").string(), (folder / "track.m3u8").string()});
  std::mutex mutex;
  std::condition_variable started;
  std::string origin;
  velmiran::platform::ChildOptions options{{"/usr/bin/python3", VELMIRAN_CLOUD_HOST_SCRIPT,
                                            "--media", folder.string(), "--lifetime", "300"}};
  options.on_stdout_line = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    origin = line;
    started.notify_all();
  };
  std::string error;
  auto host = velmiran::platform::ChildProcess::spawn(std::move(options), error);
  {
    std::unique_lock lock(mutex);
    started.wait_for(lock, 20s, [&] { return !origin.empty(); });
  }
  httplib::Client(origin).Post("/_control/token", "jeton-bench", "text/plain");
  auto relay = std::make_shared<velmiran::MediaRelay>(origin);
  velmiran::relay_set_auth(*relay, "jeton-bench");
  velmiran::MediaServer server;
  const auto port = server.port();
  std::thread([&server, relay] {
    server.run({.token = velmiran::new_media_server_token(), .relay = relay, .app_origins = {}});
  }).detach();
  std::vector<double> relayed;
  std::vector<double> local;
  for (int i = 0; i < 20; ++i) {
    auto session = std::get<0>(velmiran::relay_open_session(*relay, "bench", "bundle", nullptr));
    const auto url = velmiran::relay_url_format(
        std::get<0>(velmiran::relay_register_resources(*session, "bench", "track.m3u8", port)));
    relayed.push_back(first_pcm_ms(url, "http,tcp"));
    local.push_back(first_pcm_ms((folder / "track.m3u8").string(), "file"));
  }
  std::printf(
      "cloud track through the relay, FFmpeg start to first PCM (20 runs): p50 %.1f ms, "
      "p95 %.1f ms; same HLS from local files: p50 %.1f ms, p95 %.1f ms; ratio of p95 "
      "%.2f (goal for play to audible: p95 <= 600 ms)\n",
      percentile(relayed, 0.5), percentile(relayed, 0.95), percentile(local, 0.5),
      percentile(local, 0.95), percentile(relayed, 0.95) / percentile(local, 0.95));
  host.reset();
}

}  // namespace

int main() {
  testing_support::TempDir folder;
  snapshot_bench(folder.path());
  relay_bench(folder.path());
  return 0;
}

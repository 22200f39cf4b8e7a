// The dub exports against FFmpeg doing the same work alone, on media made here:
// - the voice mix of 200 takes over 20 minutes (each take decoded by its own FFmpeg, summed
//   natively) against one FFmpeg graph placing the same takes with adelay and summing them with
//   amix (goal: at most 1.1×);
// - the custom voice-over render of a 20-minute project (voice under an envelope plus the
//   instrumental, written as a 16-bit WAV) against FFmpeg decoding the same two tracks (goal: at
//   most 1.3×).
// Prints the figures; timings are reported, never gated.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export/custom_vo_render.hpp"
#include "export/voice_mix.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path ffmpeg = "/usr/bin/ffmpeg";
constexpr int take_count = 200;
constexpr int take_spacing_ms = 6'000;  // 200 takes × 6 s = 20 minutes
constexpr double project_seconds = 1'200;

void run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {ffmpeg.string(), "-v", "error", "-y"});
  std::string spawn_error;
  const auto run = velmiran::platform::run_to_end(args, std::chrono::minutes(10), spawn_error);
  if (run.exit.code != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s%s\n", spawn_error.c_str(), run.stderr_text.c_str());
    std::exit(1);
  }
}

template <class Work>
double seconds_of(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Eight different recorded takes of 5 s, mono 48 kHz WAV, as a booth records them.
std::vector<fs::path> make_takes(const fs::path& folder) {
  std::vector<fs::path> takes;
  for (int i = 0; i < 8; ++i) {
    takes.push_back(folder / ("take" + std::to_string(i) + ".wav"));
    run_ffmpeg({"-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(200 + 50 * i) + ":sample_rate=48000:d=5", "-c:a",
                "pcm_s24le", takes.back().string()});
  }
  return takes;
}

std::vector<velmiran::DubTakeInput> placed_takes(const std::vector<fs::path>& files) {
  std::vector<velmiran::DubTakeInput> takes;
  for (int i = 0; i < take_count; ++i) {
    takes.push_back({files[i % files.size()].string(),
                     static_cast<std::uint64_t>(i) * take_spacing_ms, 200, 4'500, 0.8f,
                     i % 3 == 0 ? -0.4f : 0.0f});
  }
  return takes;
}

double native_voice_mix(const std::vector<velmiran::DubTakeInput>& takes) {
  return seconds_of([&] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::exit(1);
    velmiran::platform::UniqueFd read_end(ends[0]);
    std::thread drain([&] {
      std::vector<char> buffer(1 << 16);
      while (::read(read_end.get(), buffer.data(), buffer.size()) > 0) {
      }
    });
    const std::atomic<bool> cancel{false};
    const auto plan = velmiran::build_voice_mix_plan(takes, project_seconds);
    const auto failure =
        velmiran::mix_voices_blocking(ffmpeg, plan->takes, plan->total_frames,
                                      velmiran::platform::UniqueFd(ends[1]), cancel, [] {});
    drain.join();
    if (failure) {
      std::fprintf(stderr, "mix failed: %s\n", failure->c_str());
      std::exit(1);
    }
  });
}

// The same takes placed and summed by FFmpeg alone: one input per take, trimmed, gained and
// panned as the export does, delayed with adelay, summed with amix, 20 minutes of f32le.
double ffmpeg_amix(const std::vector<velmiran::DubTakeInput>& takes) {
  std::vector<std::string> args;
  std::string graph;
  for (std::size_t i = 0; i < takes.size(); ++i) {
    args.insert(args.end(), {"-i", takes[i].file_path});
    const auto delay = std::to_string(takes[i].delay_ms);
    graph += "[" + std::to_string(i) + ":a]" + velmiran::take_filter(takes[i]) +
             ",adelay=" + delay + "|" + delay + "[t" + std::to_string(i) + "];";
  }
  for (std::size_t i = 0; i < takes.size(); ++i) graph += "[t" + std::to_string(i) + "]";
  graph += "amix=inputs=" + std::to_string(takes.size()) +
           ":duration=longest:dropout_transition=0:normalize=0,atrim=end=1200[out]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[out]", "-f", "f32le", "-"});
  return seconds_of([&] {
    args.insert(args.begin(), {ffmpeg.string(), "-v", "error", "-y"});
    std::string spawn_error;
    velmiran::platform::ChildOptions options;
    options.argv = args;
    options.on_stdout_bytes = [](std::string_view) {};
    auto child = velmiran::platform::ChildProcess::spawn(std::move(options), spawn_error);
    if (!child || child->wait().code != 0) std::exit(1);
  });
}

double native_custom_vo(const fs::path& voice, const fs::path& instrumental,
                        const fs::path& output) {
  velmiran::CustomVoRenderArgs args{voice.string(), instrumental.string(), {}, project_seconds};
  // The envelope the interface builds: each muted line silenced with short ramps.
  for (double t = 10; t + 4 < project_seconds; t += 12) {
    args.envelope.insert(args.envelope.end(), {{t, 1}, {t + 0.05, 0}, {t + 4, 0}, {t + 4.05, 1}});
  }
  return seconds_of([&] {
    const auto done =
        velmiran::render_custom_vo_blocking(ffmpeg, args, output, [](auto, const auto&) {});
    if (!done.ok()) std::exit(1);
  });
}

// FFmpeg decoding the same two tracks at once, as the render's decoders do, output discarded.
double ffmpeg_decode_both(const fs::path& voice, const fs::path& instrumental) {
  return seconds_of([&] {
    std::vector<std::unique_ptr<velmiran::platform::ChildProcess>> children;
    for (const auto& track : {voice, instrumental}) {
      velmiran::platform::ChildOptions options;
      options.argv = {
          ffmpeg.string(), "-nostdin", "-v",       "error", "-i", track.string(), "-map",  "0:a:0",
          "-vn",           "-t",       "1200.000", "-ac",   "2",  "-ar",          "48000", "-f",
          "f32le",         "-"};
      options.on_stdout_bytes = [](std::string_view) {};
      std::string spawn_error;
      children.push_back(velmiran::platform::ChildProcess::spawn(std::move(options), spawn_error));
    }
    for (auto& child : children) child->wait();
  });
}

double best_of(int runs, const std::function<double()>& measure) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, measure());
  return best;
}

void voice_mix_figures(const fs::path& folder) {
  const auto takes = placed_takes(make_takes(folder));
  const double mixed = best_of(3, [&] { return native_voice_mix(takes); });
  const double amixed = ffmpeg_amix(takes);  // about a minute: once
  std::printf(
      "voice mix, 200 takes over 20 min: %.2f s; FFmpeg amix graph: %.2f s; ratio %.2f "
      "(goal <= 1.1)\n",
      mixed, amixed, mixed / amixed);
}

void custom_vo_figures(const fs::path& folder) {
  const auto voice = folder / "voice.wav";
  const auto instrumental = folder / "instrumental.wav";
  run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:d=1200", "-ac", "2",
              "-c:a", "pcm_f32le", voice.string()});
  run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.2:r=48000:d=1200", "-ac", "2",
              "-c:a", "pcm_f32le", instrumental.string()});
  const auto output = folder / "render.wav";
  const double rendered = best_of(3, [&] { return native_custom_vo(voice, instrumental, output); });
  const double decoded = best_of(3, [&] { return ffmpeg_decode_both(voice, instrumental); });
  std::printf(
      "custom voice-over render, 20 min: %.2f s; FFmpeg decoding both tracks: %.2f s; "
      "ratio %.2f (goal <= 1.3)\n",
      rendered, decoded, rendered / decoded);
}

}  // namespace

// "mix" or "render" runs one of the two.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  testing_support::TempDir folder;
  if (only != "render") voice_mix_figures(folder.path());
  if (only != "mix") custom_vo_figures(folder.path());
}

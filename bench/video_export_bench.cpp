// The video export's costs against their baselines:
//   tiles   band tile copies into the mapped strip, in GB/s (goal: at least 1 GB/s);
//   render  run_video_export against the same FFmpeg command run by hand on the same inputs
//           (goal: at most 1.1×);
//   chunks  a long export rendered as concurrent chunks and joined, against one single render
//           (goal: at least 2.5× faster).
// Usage: video_export_bench [tiles|render|chunks] [seconds of 1080p source, default 10]
//        [chunks, default 4]

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export/chunks.hpp"
#include "export/export_graph.hpp"
#include "export/export_shape.hpp"
#include "export/video_render.hpp"
#include "platform/child_process.hpp"
#include "platform/private_temp.hpp"

namespace {

using namespace velmiran;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path ffmpeg = "/usr/bin/ffmpeg";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 1920×1200: the 1080p source over a band of 120 rows.
const export_shape::ExportShape shape{
    1920, 1200, 1080, "software", "medium", {255, 255, 255}, {20, 20, 20}};

// A tile of `width` grey columns.
std::vector<std::uint8_t> tile(std::uint32_t start_x, std::uint32_t width) {
  const auto height = export_shape::ExportShape::band_height;
  return export_shape::tile_body(start_x, width, height,
                                 std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x7f));
}

// A started export with its strip filled, ready for the render.
ExportJob prepared_job(const fs::path& source, const fs::path& output, double in_point,
                       double seconds) {
  ExportState state;
  const auto metadata = shape.metadata(in_point, seconds);
  if (!start_video_export(shape.config(source, output, in_point, seconds), state).ok() ||
      !init_band_data(metadata, state).ok()) {
    std::abort();
  }
  for (std::uint32_t x = metadata.range_start; x < metadata.range_end; x += 256) {
    const auto body = tile(x, std::min<std::uint32_t>(256, metadata.range_end - x));
    if (!append_band_tile(state, body).ok()) std::abort();
  }
  return std::move(*state.job);
}

void tiles() {
  ExportState state;
  const auto metadata = shape.metadata(0, 600);  // ten minutes at 100 px/s: 60,000 columns
  if (!start_video_export(ExportConfig{}, state).ok() || !init_band_data(metadata, state).ok()) {
    std::abort();
  }
  std::vector<std::vector<std::uint8_t>> bodies;
  for (std::uint32_t x = 0; x + 256 <= metadata.range_end; x += 256) {
    bodies.push_back(tile(x, 256));
  }
  double best = 1e9;
  std::size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    bytes = 0;
    const auto start = Clock::now();
    for (const auto& body : bodies) {
      if (!append_band_tile(state, body).ok()) std::abort();
      bytes += body.size();
    }
    best = std::min(best, seconds_since(start));
  }
  std::printf("tiles: %zu bytes of 256-column tiles at H=120 in %.4f s: %.2f GB/s (goal >= 1)\n",
              bytes, best, bytes / best / 1e9);
  cancel_video_export(state);
}

fs::path make_source(const fs::path& folder, double seconds) {
  const auto source = folder / "source.mp4";
  std::string error;
  const auto made =
      platform::run_to_end({ffmpeg.string(), "-y", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc2=s=1920x1080:r=25:d=" + std::to_string(seconds), "-f", "lavfi",
                            "-i", "sine=d=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "aac", source.string()},
                           std::chrono::milliseconds(0), error);
  if (made.exit.code != 0) std::abort();
  return source;
}

// The render's own command, rebuilt from the same pure builders, run directly on a strip of the
// same size.
double by_hand(const fs::path& source, const fs::path& folder, double seconds) {
  auto job = prepared_job(source, folder / "unused.mp4", 0, seconds);
  auto& band = *job.band;
  if (!finish_band_strip(band).ok()) std::abort();
  const auto& config = job.config;
  const auto timing = render_timing(config);
  const auto layout = band_layout(band);
  const auto audio = build_audio_mix(config, timing.pre_seek, 2);
  fs::create_directories(band.temp_dir / "preview");
  const std::string duration = fixed(timing.duration, 3);
  std::vector<std::string> args = {
      ffmpeg.string(),
      "-y",
      "-hide_banner",
      "-nostats",
      "-stats_period",
      "0.25",
      "-progress",
      "pipe:2",
      "-i",
      config.video_source_path,
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgba",
      "-video_size",
      std::to_string(layout.strip_width) + "x120",
      "-framerate",
      "1",
      "-i",
      band.strip_path.string(),
      "-filter_complex",
      band_graph(config, layout) + ";" +
          video_graph(config, layout, timing.remaining, false, false, true),
      "-map",
      "[out]"};
  args.insert(args.end(), audio.output.begin(), audio.output.end());
  for (const auto& a : {"-t", duration.c_str(), "-r", "25", "-fps_mode", "cfr"}) args.push_back(a);
  for (const auto& a : video_encoder_args("software", "medium", std::nullopt, 1920, 1200, 25)) {
    args.push_back(a);
  }
  for (const auto& a :
       {std::string("-movflags"), std::string("+faststart"), (folder / "by-hand.mp4").string(),
        std::string("-map"), std::string("[preview]"), std::string("-q:v"), std::string("6"),
        std::string("-f"), std::string("image2"), std::string("-t"), duration,
        (band.temp_dir / "preview" / "p-%06d.jpg").string()}) {
    args.push_back(a);
  }
  std::string error;
  const auto start = Clock::now();
  const auto run = platform::run_to_end(args, std::chrono::milliseconds(0), error);
  const double elapsed = seconds_since(start);
  if (run.exit.code != 0) std::abort();
  platform::remove_tree_quietly(band.temp_dir);
  return elapsed;
}

void render_job(ExportJob job) {
  auto result = render_video_export(std::move(job), lowered_flag(), [](auto, const auto&) {},
                                    {ffmpeg, "/usr/bin/ffprobe", true});
  if (!result.ok()) std::abort();
}

double exported(const fs::path& source, const fs::path& output, double seconds) {
  auto job = prepared_job(source, output, 0, seconds);
  const auto start = Clock::now();
  render_job(std::move(job));
  return seconds_since(start);
}

// The processor time of the ended child processes (the FFmpeg runs), in seconds.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time, and the cores its FFmpeg runs kept busy on average.
struct Spent {
  double wall;
  double cores;
};

template <class Work>
Spent spent_on(Work work) {
  const double cpu = children_cpu_seconds();
  const auto start = Clock::now();
  work();
  const double wall = seconds_since(start);
  return {wall, (children_cpu_seconds() - cpu) / wall};
}

void render(double seconds) {
  const auto folder =
      platform::create_unique_dir(platform::private_temp_dir().value(), "bench").value();
  const auto source = make_source(folder, seconds);
  const double hand = by_hand(source, folder, seconds);
  const double ours = exported(source, folder / "export.mp4", seconds);
  std::printf(
      "render: %.0f s of 1080p: export %.2f s, same command by hand %.2f s: %.3fx (goal <= 1.1)\n",
      seconds, ours, hand, ours / hand);
  platform::remove_tree_quietly(folder);
}

void chunks(double seconds, int count) {
  const auto folder =
      platform::create_unique_dir(platform::private_temp_dir().value(), "bench").value();
  const auto source = make_source(folder, seconds);
  auto job = prepared_job(source, folder / "single.mp4", 0, seconds);
  const auto single = spent_on([&] { render_job(std::move(job)); });
  const double part = seconds / count;
  auto dir = prepare_chunk_dir(count).value();
  const auto chunked = spent_on([&] {
    std::vector<std::future<void>> renders;
    for (int i = 0; i < count; ++i) {
      renders.push_back(std::async(std::launch::async, [&, i] {
        render_job(prepared_job(source, dir.paths[i], i * part, part));
      }));
    }
    for (auto& r : renders) r.get();
    if (!concat_chunks(dir.paths, (folder / "joined.mp4").string(), ffmpeg).ok()) std::abort();
  });
  // A single run is bound by FFmpeg's filter graph, which runs on one thread: the cores busy
  // show how much of the machine each side could use, and the load how much others took.
  double load = 0;
  getloadavg(&load, 1);
  std::printf(
      "chunks: %.0f s of 1080p: single %.2f s (%.1f cores busy), %d concurrent chunks + join "
      "%.2f s (%.1f cores busy): %.2fx speed-up (goal >= 2.5; load average %.1f on %u cores)\n",
      seconds, single.wall, single.cores, count, chunked.wall, chunked.cores,
      single.wall / chunked.wall, load, std::thread::hardware_concurrency());
  static_cast<void>(cleanup_chunk_dir(dir.dir));
  platform::remove_tree_quietly(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "tiles";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  if (what == "tiles") tiles();
  if (what == "render") render(seconds);
  if (what == "chunks") chunks(seconds, argc > 3 ? std::atoi(argv[3]) : 4);
  return 0;
}

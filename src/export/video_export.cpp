/*
 * Keeps the one started export and fills it step by step until the render takes it.
 * start_video_export stores the job, init_band_data gives it a strip with a temporary folder, and
 * only then do tiles, sidebar and watermark have a place to go. The job is read and changed under
 * state.lock, while the cancel flag is atomic and needs no lock.
 */
#include "export/video_export.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/french_system_error.hpp"
#include "platform/private_temp.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace velmiran {
namespace {

constexpr const char* no_export = "Aucun export actif";
constexpr const char* no_band = "init_band_data n'a pas été appelé";

void discard_band(std::optional<BandData>& band) {
  if (!band) return;
  band->mapping.release();
  platform::remove_tree_quietly(band->temp_dir);
  band.reset();
}

// The started export's band strip, or the refusal when there is none. Call with `lock` held.
Result<BandData*> started_band(ExportState& state) {
  if (!state.job) return CommandError(no_export);
  if (!state.job->band) return CommandError(no_band);
  return &*state.job->band;
}

}  // namespace

Result<Nothing> start_video_export(ExportConfig config, ExportState& state) {
  std::lock_guard guard(state.lock);
  // A running render has already moved the job out, so an empty job alone does not mean idle. The
  // flag is lowered only past this test, or a refused start would undo a cancel meant for the
  // render.
  if (state.job || state.rendering) return "Un export est deja en cours";
  state.cancel->store(false, std::memory_order_relaxed);
  state.job = ExportJob{std::move(config), std::nullopt};
  return Nothing{};
}

Result<Nothing> init_band_data(const BandMetadata& metadata, ExportState& state) {
  auto band = create_band_strip(metadata);
  if (!band.ok()) return band.error();
  std::lock_guard guard(state.lock);
  // The lock was free while the strip was made, so the job may have been cancelled meanwhile; the
  // new folder then has no owner and is removed here.
  if (!state.job) {
    std::optional<BandData> unused(std::move(band.value()));
    discard_band(unused);
    return no_export;
  }
  discard_band(state.job->band);
  state.job->band = std::move(band.value());
  return Nothing{};
}

Result<Nothing> append_band_tile(ExportState& state, std::span<const std::uint8_t> body) {
  if (body.size() < 8) return "En-tête de tuile manquant";
  std::lock_guard guard(state.lock);
  auto band = started_band(state);
  if (!band.ok()) return band.error();
  return copy_band_tile(*band.value(), body);
}

void cancel_video_export(ExportState& state) {
  // Raised before waiting for the lock. When a render has taken the job, this flag is all that
  // acts, and the render removes the folder itself.
  state.cancel->store(true, std::memory_order_relaxed);
  std::lock_guard guard(state.lock);
  if (state.job) discard_band(state.job->band);
  state.job.reset();
}

Result<Nothing> set_band_sidebar(ExportState& state, std::span<const std::uint8_t> pixels) {
  std::lock_guard guard(state.lock);
  auto started = started_band(state);
  if (!started.ok()) return started.error();
  auto& band = *started.value();
  const auto width = band.metadata.sidebar_width;
  const auto height = band.metadata.band_height;
  if (width == 0 || height == 0) return "Sidebar de dimensions nulles";
  // Four bytes per pixel, counted in 64 bits: 200 by 1000 needs 800000, while 40000 by 40000 needs
  // 6400000000, which would wrap in 32 bits. Surplus bytes are ignored.
  const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * 4;
  if (pixels.size() < needed) {
    return "Sidebar incomplète: " + std::to_string(pixels.size()) + " octets disponibles, " +
           std::to_string(needed) + " requis";
  }
  auto path = band.temp_dir / "sidebar.png";
  auto written = write_sidebar_png(pixels.first(needed), width, height, path);
  if (!written.ok()) return written.error();
  // Set only after a complete write, since the render adds the sidebar as an input whenever this
  // path is present.
  band.sidebar_path = std::move(path);
  return Nothing{};
}

Result<Nothing> set_export_watermark(ExportState& state, std::span<const std::uint8_t> image) {
  std::lock_guard guard(state.lock);
  auto started = started_band(state);
  if (!started.ok()) return started.error();
  auto& band = *started.value();
  auto path = band.temp_dir / "watermark.png";
  // Written through the descriptor, so that a failure's errno is the write's own.
  const auto failed = [] {
    return "Écriture watermark.png impossible: " + platform::french_system_error(errno);
  };
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) return failed();
  if (!platform::write_all(file.get(), reinterpret_cast<const char*>(image.data()), image.size())) {
    return failed();
  }
  if (file.close() != 0) return failed();
  band.watermark_path = std::move(path);
  return Nothing{};
}

}  // namespace velmiran

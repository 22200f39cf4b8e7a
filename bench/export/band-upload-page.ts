// Runs in the page of the studio's own window (bench/export/band-upload.mjs): the band strip of a
// 1080p video export sent tile by tile to the native side, through the commands, tile bodies and
// invoke path of the export screen. The tiles are drawn once beforehand, so only the upload is
// timed; the same bodies sent to a command that only counts them give the transport alone.
import { invoke } from "$lib/bridge/ipc";
import {
  bandMetadata,
  exportBandLayout,
  planBandStrip,
  stripDensity,
  TILE_WIDTH,
  tileBody,
  tileScratch,
} from "$lib/export/band-strip";
import { BandCapture, pageCanvas } from "$lib/export/capture";
import { exportOutputSize } from "$lib/export/video-plan";
import { DEFAULT_APPEARANCE } from "$lib/settings/export-settings";
import { benchProject } from "./prerender-page";

export interface UploadTimes {
  tiles: number;
  tileBytes: number;
  bandHeight: number;
  density: number;
  /** Per run: the milliseconds of the whole upload into the strip. */
  stripMs: number[];
  /** Per run: the same bodies sent to a command that only counts them. */
  transportMs: number[];
}

export async function run(minutes: number, runs: number): Promise<UploadTimes> {
  await document.fonts.ready;
  const project = benchProject(minutes, minutes * 50);
  const appearance = { ...DEFAULT_APPEARANCE, previewShowTicks: true };
  const content = {
    phrases: project.phrases,
    trackVisibility: new Map<number, boolean>(),
  };
  const layout = exportBandLayout({
    project,
    appearance,
    content,
    sidebarWidth: 128,
  });
  const output = exportOutputSize("16:9", "high", {
    width: 1920,
    height: 1080,
  });
  const plan = planBandStrip(
    layout,
    output.layoutWidth,
    appearance.previewPlayheadPosition,
    0,
    minutes * 60,
  );
  const density = stripDensity(plan, output.outputScale);
  const rows = plan.bandHeight * density;
  const pixels = new BandCapture(pageCanvas).extractTile(
    { project, appearance, layout, content, background: "#0d0e14" },
    { x: plan.rangeStart, width: TILE_WIDTH, density, transparent: false },
  );
  const scratch = tileScratch(plan.bandHeight, density);
  const tiles: { x: number; pixelWidth: number }[] = [];
  for (let x = plan.rangeStart; x < plan.rangeEnd; x += TILE_WIDTH) {
    tiles.push({ x, pixelWidth: Math.min(TILE_WIDTH, plan.rangeEnd - x) * density });
  }
  const tileBytes = tiles.reduce((sum, t) => sum + 8 + t.pixelWidth * rows * 4, 0);

  const upload = async (command: string) => {
    const started = performance.now();
    for (const t of tiles) {
      await invoke(command, tileBody(scratch, { ...t, rows, pixels }, density));
    }
    return performance.now() - started;
  };
  const stripMs: number[] = [];
  const transportMs: number[] = [];
  const frames = minutes * 60 * 25;
  // A run begun in a page since replaced may have left its export open.
  await invoke("cancel_video_export");
  for (let i = 0; i < runs; i++) {
    await invoke("start_video_export", {
      config: {
        videoSourcePath: "/nonexistent/film.mp4",
        outputPath: "/nonexistent/export.mp4",
        width: output.width,
        height: output.height,
        fps: 25,
        encoder: "software",
        quality: "medium",
        videoVolume: 1,
        totalFrames: frames,
        inPoint: 0,
        bandHeight: rows,
        bandY: output.height - rows,
        videoDrawX: 0,
        videoDrawY: 0,
        videoDrawWidth: output.width,
        videoDrawHeight: output.height - rows,
        bgColorR: 0,
        bgColorG: 0,
        bgColorB: 0,
        audioTrackIndices: [],
      },
    });
    try {
      await invoke("init_band_data", {
        metadata: bandMetadata(
          plan,
          density,
          { playhead: [255, 255, 255], background: [13, 14, 20] },
          2,
        ),
      });
      // Paired runs in alternating order, so that neither side always meets a warmer machine.
      if (i % 2 === 0) {
        stripMs.push(await upload("append_band_tile"));
        transportMs.push(await upload("test_count_bytes"));
      } else {
        transportMs.push(await upload("test_count_bytes"));
        stripMs.push(await upload("append_band_tile"));
      }
    } finally {
      await invoke("cancel_video_export");
    }
  }
  return {
    tiles: tiles.length,
    tileBytes,
    bandHeight: rows,
    density,
    stripMs,
    transportMs,
  };
}

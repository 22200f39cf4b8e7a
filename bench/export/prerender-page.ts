// Runs in headless Chromium (bench/export/prerender.mjs): the band pre-render of a video export
// at 1080p, tile by tile as the export does it (drawn, read back, copied into the tile body).
import {
  chunkCount,
  exportBandLayout,
  planBandStrip,
  stripDensity,
  TILE_WIDTH,
  tileBody,
  tileScratch,
} from "$lib/export/band-strip";
import {
  BandCapture,
  pageCanvas,
  type CaptureScene,
} from "$lib/export/capture";
import { exportOutputSize } from "$lib/export/video-plan";
import { createProject } from "$lib/document/defaults";
import type { Phrase, Role } from "$lib/document/types";
import { DEFAULT_APPEARANCE } from "$lib/settings/export-settings";

const WORDS = [
  "Bonjour",
  "qui",
  "êtes-vous",
  "un",
  "ami",
  "de",
  "passage",
  "entrez",
  "donc",
  "vite",
];

/** A project of `minutes` minutes with `count` phrases over four tracks and six roles. */
export function benchProject(minutes: number, count: number) {
  const duration = minutes * 60;
  let n = 0;
  const project = createProject({
    name: "Bench",
    videoPath: "/bench.mp4",
    duration,
    newId: () => `id-${n++}`,
  });
  const roles: Role[] = Array.from({ length: 6 }, (_, i) => ({
    id: `r${i}`,
    name: ["Alice", "Bruno", "Chloé", "David", "Emma", "Farid"][i],
    color: ["#e11d48", "#2563eb", "#16a34a", "#f59e0b", "#9333ea", "#0891b2"][
      i
    ],
    font: "Arial, sans-serif",
    isVisible: true,
    sortOrder: i,
  }));
  const step = duration / count;
  const phrases: Phrase[] = Array.from({ length: count }, (_, i) => {
    const start = i * step + 0.1;
    const end = start + step * (0.5 + ((i * 7) % 5) / 10);
    const text = Array.from(
      { length: 2 + (i % 6) },
      (_, k) => WORDS[(i + k) % 10],
    ).join(" ");
    return {
      id: `p${i}`,
      startTime: start,
      endTime: end,
      startTC: "",
      endTC: "",
      text,
      roleId: roles[i % 6].id,
      trackId: i % 4,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text, startTime: start, endTime: end }],
    };
  });
  const tracks = Array.from({ length: 4 }, (_, i) => ({
    ...project.timeline.tracks[0],
    id: i,
    name: `Piste ${i + 1}`,
  }));
  return {
    ...project,
    roles,
    phrases,
    timeline: { ...project.timeline, tracks },
  };
}

export interface PrerenderTimes {
  tiles: number;
  chunks: number;
  columns: number;
  bandHeight: number;
  density: number;
  ms: number;
  firstTileMs: number;
}

export async function run(
  minutes: number,
  count: number,
): Promise<PrerenderTimes> {
  await document.fonts.ready;
  const project = benchProject(minutes, count);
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
  const scene: CaptureScene = {
    project,
    appearance,
    layout,
    content,
    background: "#0d0e14",
  };
  const capture = new BandCapture(pageCanvas);
  const whole = planBandStrip(
    layout,
    output.layoutWidth,
    appearance.previewPlayheadPosition,
    0,
    minutes * 60,
  );
  const chunks = chunkCount(whole);
  const density = stripDensity(whole, output.outputScale);
  const scratch = tileScratch(whole.bandHeight, density);
  let tiles = 0;
  let firstTileMs = 0;
  const started = performance.now();
  // Each chunk draws the columns its slice of the video scrolls through, as the export does.
  const slice = (minutes * 60) / chunks;
  for (let c = 0; c < chunks; c++) {
    const plan = planBandStrip(
      layout,
      output.layoutWidth,
      appearance.previewPlayheadPosition,
      slice * c,
      slice * (c + 1),
    );
    for (let x = plan.rangeStart; x < plan.rangeEnd; x += TILE_WIDTH) {
      const width = Math.min(TILE_WIDTH, plan.rangeEnd - x);
      const pixels = capture.extractTile(scene, {
        x,
        width,
        density,
        transparent: false,
      });
      tileBody(
        scratch,
        {
          x,
          pixelWidth: width * density,
          rows: plan.bandHeight * density,
          pixels,
        },
        density,
      );
      if (tiles++ === 0) firstTileMs = performance.now() - started;
    }
  }
  return {
    tiles,
    chunks,
    columns: whole.rangeEnd - whole.rangeStart,
    bandHeight: whole.bandHeight,
    density,
    ms: performance.now() - started,
    firstTileMs,
  };
}

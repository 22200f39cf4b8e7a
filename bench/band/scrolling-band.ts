// The band the benchmarks scroll: a 1920 × 480 CSS px editor band at device pixel ratio 2 over
// a project of `phraseCount` phrases (the shared fixture), painting into any 2D context.
import { bandModelOf } from "$lib/band/band-model";
import { editorBandFrame, type EditorFrameInput } from "$lib/band/editor-frame";
import type { BandContext } from "$lib/band/frame";
import { BandViewport } from "$lib/band/geometry";
import { paintBandContent } from "$lib/band/painter";
import { withBandContent } from "$lib/band/testing/band-fixture.js";
import type { TextBitmaps } from "$lib/band/text-bitmaps";
import { BandTypesetter, contextMeasurer } from "$lib/band/text-layout";
import { createProject } from "$lib/document/defaults";
import { normaliseBandMarkerStyle } from "$lib/settings/export-settings";

export const WIDTH = 1920;
export const HEIGHT = 480;
export const DPR = 2;

export function scrollingBand(
  ctx: BandContext,
  phraseCount: number,
  zoom: number,
  seed: number,
  textBitmaps?: TextBitmaps,
  interaction?: () => EditorFrameInput["interaction"],
) {
  const project = withBandContent(
    createProject({ name: "Banc", newId: () => "bench" }),
    {
      phraseCount,
      seed,
    },
  );
  const model = bandModelOf(project);
  const text = new BandTypesetter(contextMeasurer(ctx));
  const viewport = new BandViewport(200 * zoom, project.timeline.totalDuration);
  viewport.vpWidth = WIDTH;
  const frame = () =>
    editorBandFrame({
      project,
      model,
      viewport,
      width: WIDTH,
      height: HEIGHT,
      dpr: DPR,
      playing: true,
      playheadTime: 0,
      preferences: {
        editorRoleBadgeMode: "smart",
        showActiveTrackTint: true,
        editorLaneAutoFit: true,
        editorLaneScale: 1,
      },
      resolutionScale: 1,
      markerStyle: normaliseBandMarkerStyle(undefined),
      text,
      textBitmaps,
      interaction: interaction?.(),
    });
  return {
    model,
    viewport,
    /** Paints one frame; returns it. */
    paint: () => {
      const painted = frame();
      paintBandContent(ctx, painted);
      return painted;
    },
    /** One 60 Hz step of following playback. */
    step: () => viewport.scrollTo(viewport.scrollOffset + (200 * zoom) / 60),
  };
}

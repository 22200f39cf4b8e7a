// Deterministic counter of a phrase drag on the band, gated in CI: while one phrase of a
// 3,000-phrase band is dragged across the view, the painter measures no text again (no phrase,
// dragged or not, is laid out anew for a move).
import { describe, expect, it } from "vitest";
import type { CueDrag } from "$lib/band/frame";
import { RecordingContext } from "$lib/band/testing/recording-context";
import { scrollingBand, WIDTH } from "../band/scrolling-band";

describe("dragging one phrase", () => {
  it("lays out no phrase again over 120 frames of a move across tracks", () => {
    const recording = new RecordingContext();
    let drag: Map<string, CueDrag> | undefined;
    const band = scrollingBand(recording.ctx, 3000, 1, 5, undefined, () => ({
      cueDragState: drag,
    }));
    band.viewport.scrollTo(100 * 200);
    const from = band.viewport.scrollOffset / band.viewport.pixelsPerSecond;
    const visible = band.model.phrasesIn(
      from,
      from + WIDTH / band.viewport.pixelsPerSecond,
    );
    const dragged = visible[Math.floor(visible.length / 2)];
    band.paint();
    let measured = 0;
    for (let frame = 1; frame <= 120; frame++) {
      const shift = frame * 0.02;
      drag = new Map([
        [
          dragged.id,
          {
            visualStart: dragged.startTime + shift,
            visualEnd: dragged.endTime + shift,
            trackId: frame % 8,
            roleId: dragged.roleId,
          },
        ],
      ]);
      recording.clear();
      band.paint();
      measured += recording.measureCount;
    }
    expect(visible.length).toBeGreaterThan(20);
    expect(measured).toBe(0);
  });
});

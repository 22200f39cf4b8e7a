// One pass of the adaptation workspace over a new 3,000-line version, as after an edit: goal
// under 100 ms (28 ms on a quiet machine). A timing, run by scripts/run-bench.sh (through
// ui/vitest.timing.config.ts), never by the unit suite; it fails only when a pass misses lines.
import { describe, expect, it } from "vitest";
import { LINES, longVersion, pass } from "./long-version";

const GOAL_MS = 100;

describe("the adaptation workspace over a 3,000-line version", () => {
  it(`shows a new version against the ${GOAL_MS} ms goal`, () => {
    const project = longVersion();
    pass(project);
    const times: number[] = [];
    for (let run = 0; run < 5; run++) {
      // A new document each time, as after an edit: nothing of the last pass is reused.
      const edited = {
        ...project,
        phrases: project.phrases.map((p) => ({ ...p })),
      };
      const start = performance.now();
      const { done } = pass(edited);
      times.push(performance.now() - start);
      expect(done.total).toBe(LINES);
    }
    const median = times.sort((a, b) => a - b)[2];
    console.log(
      `adaptation view, ${LINES} lines: median ${median.toFixed(1)} ms (${(median / GOAL_MS).toFixed(2)}× of the ${GOAL_MS} ms goal)`,
    );
  });
});

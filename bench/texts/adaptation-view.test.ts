// The adaptation workspace recomputes what it shows at every change of the document (a seek, a
// keystroke committed): the filters, the completion and the state of each line of a 3,000-line
// version. Counter: a second pass over the same document fingerprints no VO line again. Timing
// gate: one pass over a new document stays under 100 ms (28 ms here; 1.6 s when each state
// indexed the whole VO again).
import { afterEach, describe, expect, it, vi } from "vitest";
import { createAdaptationVersion } from "$lib/document/adaptation";
import { band, counter } from "$lib/editor/test-band";
import { completion, cueStatus } from "$lib/adaptation/versions";
import { versionView } from "$lib/adaptation/version-view";

const LINES = 3000;
const GOAL_MS = 100;

function longVersion() {
  const phrases = Array.from({ length: LINES }, (_, i) => ({
    id: `s${i}`,
    span: [i, i + 0.8] as [number, number],
    text: `Réplique ${i}, dite à voix basse.`,
    role: i % 2 ? "a" : "b",
    track: i % 2,
  }));
  const vo = band({ duration: LINES + 10, phrases });
  return createAdaptationVersion(vo, "fr", "en", "English", counter("v"));
}

function pass(project: ReturnType<typeof longVersion>) {
  const version = project.adaptation!.versions[0];
  const view = versionView(project, version, {
    compareSource: true,
    timelineOverview: false,
    focusMode: "track",
    roleIds: null,
    trackIds: new Set([0, 1]),
  });
  const done = completion(project, version, view);
  const states = view.target.map((p) => cueStatus(project, version, p));
  return { done, states };
}

describe("the adaptation workspace over a 3,000-line version", () => {
  afterEach(() => vi.restoreAllMocks());

  it("fingerprints each VO line once, and not again for the same document", () => {
    const project = longVersion();
    const stringify = vi.spyOn(JSON, "stringify");
    const first = pass(project);
    const firstCalls = stringify.mock.calls.length;
    const second = pass(project);
    expect(first.done.total).toBe(LINES);
    expect(second.states.every((s) => s === "empty")).toBe(true);
    expect(firstCalls).toBeLessThanOrEqual(LINES);
    expect(stringify.mock.calls.length).toBe(firstCalls);
  });

  it(`shows the version in under ${GOAL_MS} ms`, () => {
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
      pass(edited);
      times.push(performance.now() - start);
    }
    const median = times.sort((a, b) => a - b)[2];
    console.log(
      `adaptation view, ${LINES} lines: median ${median.toFixed(1)} ms (goal under ${GOAL_MS} ms)`,
    );
    expect(median).toBeLessThan(GOAL_MS);
  });
});

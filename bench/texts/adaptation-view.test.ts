// The adaptation workspace recomputes what it shows at every change of the document (a seek, a
// keystroke committed): the filters, the completion and the state of each line of a 3,000-line
// version. Counter: a pass fingerprints each VO line at most once (a pass took 1.6 s when each
// state indexed the whole VO again), a second pass over the same document none; its timing is
// bench/texts/adaptation-view.timing.ts.
import { afterEach, describe, expect, it, vi } from "vitest";
import { LINES, longVersion, pass } from "./long-version";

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
});

// Importing a feature film's transcript: 18,000 words of four voices (two hours) reviewed and
// imported with the precise cut, and a 6,000-word monologue that the service gave without
// punctuation or pauses (one phrase of 40 minutes). Counters: the imported phrases and
// segments, every segment within the limits. Timing gate: each under 1 s (about 95 ms and
// 12 ms here; the monologue took 25 s when each added cut rescanned every segment of the
// phrase).
import { describe, expect, it } from "vitest";
import { createProject } from "$lib/document";
import { counter } from "$lib/editor/test-band";
import type { SpokenWord } from "$lib/speech/segmentation";
import { applyImport, initRecap } from "$lib/speech/transcript-import";

const GOAL_MS = 1_000;

function film(
  words: number,
  voices: number,
  sentence: number,
  gap: number,
): SpokenWord[] {
  return Array.from({ length: words }, (_, i) => {
    const startMs = i * (300 + gap);
    const last = sentence > 0 && i % sentence === sentence - 1;
    return {
      text: `mot${i % 97}${last ? "." : ""}`,
      startMs,
      endMs: startMs + 300,
      confidence: 0.9,
      speakerId: String(Math.floor(i / 24) % voices),
    };
  });
}

function timedImport(words: SpokenWord[], voices: number) {
  const project = createProject({
    name: "Film",
    newId: counter("p"),
    duration: 9_000,
  });
  const transcript = {
    language: "fr",
    speakers: Array.from({ length: voices }, (_, i) => String(i)),
    words,
  };
  const started = performance.now();
  const recap = {
    ...initRecap(transcript, project, 0),
    cutMode: "precise" as const,
    density: 0.5,
  };
  const doc = applyImport(project, recap, counter("n"));
  return { doc, ms: performance.now() - started };
}

describe("transcript import of a feature film", () => {
  it("imports two hours of four voices", () => {
    const { doc, ms } = timedImport(film(18_000, 4, 12, 80), 4);
    expect(doc.roles).toHaveLength(4);
    expect(doc.phrases).toHaveLength(1_500);
    for (const phrase of doc.phrases)
      for (const segment of phrase.segments)
        expect(segment.text.trim().split(" ").length).toBeLessThanOrEqual(7);
    console.log(`two-hour transcript: ${ms.toFixed(1)} ms`);
    expect(ms).toBeLessThan(GOAL_MS);
  });

  it("cuts a 40-minute unpunctuated monologue into short segments", () => {
    const { doc, ms } = timedImport(film(6_000, 1, 0, 50), 1);
    expect(doc.phrases).toHaveLength(1);
    const segments = doc.phrases[0].segments;
    expect(segments.length).toBeGreaterThanOrEqual(6_000 / 7);
    expect(segments.every((s) => s.endTime - s.startTime <= 2.5)).toBe(true);
    console.log(`monologue: ${ms.toFixed(1)} ms, ${segments.length} segments`);
    expect(ms).toBeLessThan(GOAL_MS);
  });
});

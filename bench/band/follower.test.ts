// The band's playback follower, deterministic: 60 Hz display callbacks with jitter and late
// ones, the native player's time polled every 40 ms with jitter, turned into scroll steps by the
// frame pacer and the smooth media clock at 200 px/s. Gated: even steps, never backwards, at
// most 2 % of frames without a step, and the follower's own work per frame within 0.2 ms (of a 6 ms budget).
import { describe, expect, it } from "vitest";
import { FramePacer } from "$lib/band/frame-pacer";
import { SmoothMediaClock } from "$lib/playback/media-clock";

const PPS = 200;
const FRAMES = 3600;

/** A repeatable pseudo-random series in [−1, 1]. */
function noise(seed: number) {
  let state = seed;
  return () => {
    state = (state * 1_103_515_245 + 12_345) % 2 ** 31;
    return (state / 2 ** 31) * 2 - 1;
  };
}

function follow() {
  const pacer = new FramePacer();
  const clock = new SmoothMediaClock();
  clock.reset();
  const jitter = noise(11);
  const steps: number[] = [];
  let previous: number | null = null;
  let raw = 0;
  const started = performance.now();
  for (let frame = 0; frame < FRAMES; frame++) {
    // One callback in 300 comes a whole period late.
    raw += 1000 / 60 + jitter() * 1.5 + (frame % 300 === 299 ? 1000 / 60 : 0);
    const paced = pacer.pace(raw);
    // The player's time as its last 40 ms poll told it, ±10 ms.
    const polled = Math.floor(raw / 40) * 40;
    const media = (polled + jitter() * 10) / 1000;
    const x = clock.time(media, paced, 1, true) * PPS;
    if (previous !== null) steps.push(x - previous);
    previous = x;
  }
  return { steps, perFrameMs: (performance.now() - started) / FRAMES };
}

describe("band follower during playback", () => {
  it("scrolls in even steps, never backwards, with at most 2 % of frames standing still", () => {
    const { steps, perFrameMs } = follow();
    const settled = steps.slice(120);
    const still = settled.filter((s) => s < 0.5).length / settled.length;
    const ideal = PPS / 60;
    const errors = settled
      .map((s) => Math.abs(s - ideal))
      .sort((a, b) => a - b);
    const p95 = errors[Math.floor(errors.length * 0.95)];
    console.log(
      `follower: ${FRAMES} frames, step error p95 ${p95.toFixed(3)} px of ${ideal.toFixed(2)}, ` +
        `${(still * 100).toFixed(2)} % frames without a step, ${(perFrameMs * 1000).toFixed(1)} µs/frame`,
    );
    expect(Math.min(...settled)).toBeGreaterThanOrEqual(0);
    expect(still).toBeLessThanOrEqual(0.02);
    expect(p95).toBeLessThan(ideal * 0.5);
    expect(perFrameMs).toBeLessThan(0.2);
  });
});

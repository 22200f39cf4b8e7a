import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ProxySuggestion,
  StutterMeter,
  suggestionAllowed,
  type SuggestionBlockers,
} from './proxy-suggestion.svelte';

/** Feeds one sample a second for `seconds`, `fps` element frames a second of which `drop` are dropped. */
function run(meter: StutterMeter, seconds: number, fps: number, drop: number, bandFps: number) {
  const results: boolean[] = [];
  for (let s = 0; s <= seconds; s++) {
    results.push(meter.sample(s * 1000, { dropped: s * drop, total: s * fps, band: s * bandFps }));
  }
  return results;
}

describe('stutter meter', () => {
  it.each([
    ['a tenth dropped and a slow band', 25, 2.5, 30, true],
    ['under a tenth dropped', 25, 2.4, 30, false],
    ['a smooth band despite dropped frames', 25, 10, 40, false],
    ['no frame dropped on a slow band', 25, 0, 20, false],
  ])('%s', (_name, fps, drop, band, stutters) => {
    const results = run(new StutterMeter(), 6, fps, drop, band);
    expect(results.at(-1)).toBe(stutters);
  });

  it('judges only after five seconds of playing', () => {
    const results = run(new StutterMeter(), 7, 25, 10, 10);
    expect(results.indexOf(true)).toBe(5);
  });

  it('judges the last ten seconds only', () => {
    const meter = new StutterMeter();
    // 20 s dropping half the frames, then 10 s smooth: the window has forgotten the bad part.
    for (let s = 0; s <= 20; s++)
      meter.sample(s * 1000, { dropped: s * 12, total: s * 25, band: s * 20 });
    let last = true;
    for (let s = 21; s <= 31; s++) {
      last = meter.sample(s * 1000, { dropped: 240, total: s * 25, band: s * 20 });
    }
    expect(last).toBe(false);
  });

  it('starts again after a reset and when the element restarts its counts', () => {
    const meter = new StutterMeter();
    run(meter, 4, 25, 10, 10);
    meter.reset();
    expect(meter.sample(5000, { dropped: 50, total: 125, band: 50 })).toBe(false);
    expect(meter.sample(9000, { dropped: 90, total: 225, band: 90 })).toBe(false);
    expect(meter.sample(10_000, { dropped: 100, total: 250, band: 100 })).toBe(true);
    // A new source: counts from zero again, and five seconds before judging.
    expect(meter.sample(11_000, { dropped: 10, total: 25, band: 110 })).toBe(false);
  });
});

/** No reason to hold the suggestion back. */
const NOTHING_AGAINST: SuggestionBlockers = {
  playingCopy: false,
  jobRunning: false,
  hasLocalSource: true,
  readOnly: false,
  exporting: false,
  dismissed: false,
  pageHidden: false,
  shownForProject: false,
};

describe('when the suggestion may show', () => {
  const clear = NOTHING_AGAINST;

  it('shows with nothing against it', () => expect(suggestionAllowed(clear)).toBe(true));

  it.each([
    ['playingCopy', true],
    ['jobRunning', true],
    ['hasLocalSource', false],
    ['readOnly', true],
    ['exporting', true],
    ['dismissed', true],
    ['pageHidden', true],
    ['shownForProject', true],
  ] as const)('not with %s %s', (key, value) => {
    expect(suggestionAllowed({ ...clear, [key]: value })).toBe(false);
  });
});

/** An element that plays at 25 frames a second and drops `dropShare` of them. */
class StutteringVideo extends EventTarget {
  paused = false;
  ended = false;
  dropShare = 0.2;
  #started = Date.now();

  getVideoPlaybackQuality() {
    const total = Math.floor(((Date.now() - this.#started) / 1000) * 25);
    return { droppedVideoFrames: Math.floor(total * this.dropShare), totalVideoFrames: total };
  }
}

describe('proxy suggestion of the page', () => {
  let video: StutteringVideo;
  let projectId: string;
  let blockers: Parameters<typeof suggestionAllowed>[0];
  let suggestion: ProxySuggestion;
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    video = new StutteringVideo();
    projectId = 'p1';
    blockers = { ...NOTHING_AGAINST };
    suggestion = new ProxySuggestion({
      projectId: () => projectId,
      blockers: () => blockers,
      // A band painting 20 frames a second.
      bandFrames: () => Math.floor(Date.now() / 50),
      pageHidden: () => false,
      now: () => Date.now(),
    });
    stop = suggestion.watch(video as unknown as HTMLVideoElement);
  });

  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it('shows after five seconds of stuttering playback, once per project', () => {
    // The first look comes a second after the start: it opens the five seconds.
    vi.advanceTimersByTime(5_000);
    expect(suggestion.showsFor('p1')).toBe(false);
    vi.advanceTimersByTime(1_000);
    expect(suggestion.showsFor('p1')).toBe(true);
    expect(suggestion.showsFor('p2')).toBe(false);
    suggestion.hide();
    vi.advanceTimersByTime(20_000);
    expect(suggestion.showsFor('p1')).toBe(false);
    // Opened again (or another project opened), it may be offered again.
    projectId = 'p2';
    vi.advanceTimersByTime(10_000);
    expect(suggestion.showsFor('p2')).toBe(false);
    suggestion.opened();
    vi.advanceTimersByTime(5_000);
    expect(suggestion.showsFor('p2')).toBe(false);
    vi.advanceTimersByTime(1_000);
    expect(suggestion.showsFor('p2')).toBe(true);
  });

  it('pausing or seeking restarts the measure', () => {
    vi.advanceTimersByTime(4_000);
    video.dispatchEvent(new Event('seeking'));
    vi.advanceTimersByTime(4_000);
    expect(suggestion.showsFor('p1')).toBe(false);
    video.paused = true;
    video.dispatchEvent(new Event('pause'));
    vi.advanceTimersByTime(10_000);
    expect(suggestion.showsFor('p1')).toBe(false);
    video.paused = false;
    vi.advanceTimersByTime(6_000);
    expect(suggestion.showsFor('p1')).toBe(true);
  });

  it('once dismissed it never shows again, on any project', () => {
    vi.advanceTimersByTime(6_000);
    suggestion.dismiss();
    expect(suggestion.showsFor('p1')).toBe(false);
    projectId = 'p2';
    suggestion.opened();
    vi.advanceTimersByTime(20_000);
    expect(suggestion.showsFor('p2')).toBe(false);
  });

  it('stays away while a blocker holds, and comes when it ends', () => {
    blockers = { ...blockers, jobRunning: true };
    vi.advanceTimersByTime(8_000);
    expect(suggestion.showsFor('p1')).toBe(false);
    blockers = { ...blockers, jobRunning: false };
    vi.advanceTimersByTime(1_000);
    expect(suggestion.showsFor('p1')).toBe(true);
  });

  it('smooth playback shows nothing', () => {
    video.dropShare = 0;
    vi.advanceTimersByTime(30_000);
    expect(suggestion.showsFor('p1')).toBe(false);
  });
});

import { describe, expect, it } from 'vitest';
import { formatProjectTimecode, parseProjectTimecode } from '$lib/document/timecode';
import {
  BandViewport,
  clampZoom,
  cullingWindow,
  fitZoom,
  followScroll,
  playheadAnchorX,
  resolutionScale,
  scrollKeepingAnchor,
  sharedViewportZoom,
  wheelScrollDelta,
  wheelZoomSteps,
  zoomedIn,
  zoomedOut,
  zoomFields,
} from './geometry';

describe('zoom', () => {
  it.each([
    { zoom: 1, expected: { zoom: 1, pixelsPerSecond: 200 } },
    { zoom: 2.5, expected: { zoom: 2.5, pixelsPerSecond: 500 } },
    { zoom: 0.1, expected: { zoom: 0.5, pixelsPerSecond: 100 } },
    { zoom: 9, expected: { zoom: 5, pixelsPerSecond: 1000 } },
    { zoom: 0, expected: null },
    { zoom: -1, expected: null },
    { zoom: NaN, expected: null },
    { zoom: Infinity, expected: null },
  ])('a request for zoom $zoom stores $expected', ({ zoom, expected }) => {
    expect(zoomFields(zoom)).toEqual(expected);
  });

  it('zooms in 70 times from 1 to 1.01^70 and never leaves [0.5, 5]', () => {
    let zoom = 1;
    for (let i = 0; i < 70; i++) zoom = clampZoom(zoomedIn(zoom))!;
    expect(zoom).toBeCloseTo(2.00676, 4);
    for (let i = 0; i < 1000; i++) zoom = clampZoom(zoomedIn(zoom))!;
    expect(zoom).toBe(5);
    for (let i = 0; i < 1000; i++) zoom = clampZoom(zoomedOut(zoom))!;
    expect(zoom).toBe(0.5);
  });

  it.each([
    { width: 1800, duration: 60, scale: 1, zoom: 0.15 },
    { width: 2000, duration: 5, scale: 2, zoom: 1 },
    { width: 0, duration: 60, scale: 1, zoom: null },
    { width: 1000, duration: 0, scale: 1, zoom: null },
  ])(
    'fits $duration s into $width px at scale $scale: $zoom',
    ({ width, duration, scale, zoom }) => {
      const fit = fitZoom(width, duration, scale);
      if (zoom === null) expect(fit).toBeNull();
      else expect(fit).toBeCloseTo(zoom, 12);
    },
  );
});

describe('resolution scale', () => {
  it.each([
    { w: 1920, h: 1080, adapt: true, fine: 1, pps: 200 },
    { w: 2560, h: 1440, adapt: true, fine: 1, pps: 266.67 },
    { w: 1280, h: 720, adapt: true, fine: 1, pps: 200 },
    { w: 7680, h: 4320, adapt: true, fine: 1, pps: 500 },
    { w: 2560, h: 1080, adapt: true, fine: 1, pps: 200 },
    { w: 2560, h: 1440, adapt: false, fine: 1, pps: 200 },
    { w: 1920, h: 1080, adapt: true, fine: 0.7, pps: 140 },
    { w: 3840, h: 2160, adapt: true, fine: 1.5, pps: 600 },
  ])('a $w × $h window (adapt $adapt, fine-tune $fine) draws $pps px/s at zoom 1', (c) => {
    const scale = resolutionScale({
      adapt: c.adapt,
      fineTune: c.fine,
      windowWidth: c.w,
      windowHeight: c.h,
    });
    expect(200 * scale).toBeCloseTo(c.pps, 2);
  });
});

describe('wheel', () => {
  it.each([
    { deltaY: -100, deltaMode: 0, invert: false, steps: 40 },
    { deltaY: 25, deltaMode: 0, invert: false, steps: -10 },
    { deltaY: -100, deltaMode: 0, invert: true, steps: -40 },
    { deltaY: -1, deltaMode: 1, invert: false, steps: 3 },
    { deltaY: 3, deltaMode: 1, invert: false, steps: -3 },
    { deltaY: 1, deltaMode: 2, invert: true, steps: 3 },
  ])('zoom wheel $deltaY (mode $deltaMode, inverted $invert) adds $steps steps', (c) => {
    expect(wheelZoomSteps(c, c.invert)).toBeCloseTo(c.steps, 12);
  });

  it.each([
    { deltaX: 0, deltaY: 30, deltaMode: 0, shiftKey: false, px: 30 },
    { deltaX: -50, deltaY: 30, deltaMode: 0, shiftKey: false, px: -50 },
    { deltaX: 50, deltaY: 30, deltaMode: 0, shiftKey: true, px: 30 },
    { deltaX: 50, deltaY: 0, deltaMode: 0, shiftKey: true, px: 50 },
    { deltaX: 0, deltaY: 3, deltaMode: 1, shiftKey: false, px: 48 },
  ])('scroll wheel ($deltaX, $deltaY, mode $deltaMode, shift $shiftKey) scrolls $px px', (c) => {
    expect(wheelScrollDelta(c)).toBe(c.px);
  });

  it('keeps the time under the pointer across a scale change', () => {
    const scroll = scrollKeepingAnchor(300, 1000, 200, 500);
    expect((300 + 1000) / 200).toBeCloseTo((300 + scroll) / 500, 12);
  });

  it.each([
    { pps: 200, deltaY: -100, invert: false, expected: 200 * Math.exp(0.2) },
    { pps: 200, deltaY: -100, invert: true, expected: 200 * Math.exp(-0.2) },
    { pps: 11, deltaY: 1000, invert: false, expected: 10 },
    { pps: 3900, deltaY: -1000, invert: false, expected: 4000 },
  ])(
    'a shared viewport at $pps px/s zooms to $expected px/s',
    ({ pps, deltaY, invert, expected }) => {
      const next = sharedViewportZoom(
        { pixelsPerSecond: pps, scrollOffset: 50 },
        deltaY,
        400,
        invert,
      );
      expect(next.pixelsPerSecond).toBeCloseTo(expected, 9);
      expect(next.scrollOffset).toBeGreaterThanOrEqual(0);
    },
  );
});

describe('playhead anchor', () => {
  it.each([
    { vp: 1000, sidebar: 200, pct: 17, x: 4 },
    { vp: 1000, sidebar: 200, pct: 0, x: 0 },
    { vp: 1000, sidebar: 0, pct: 100, x: 1000 },
    { vp: 1000, sidebar: 128, pct: 100, x: 1000 },
    { vp: 1792, sidebar: 128, pct: 17, x: 198.4 },
    { vp: 400, sidebar: 300, pct: 10, x: 0 },
  ])('$pct % of $vp px with a $sidebar px column is at $x px', ({ vp, sidebar, pct, x }) => {
    expect(playheadAnchorX(vp, sidebar, pct)).toBeCloseTo(x, 9);
  });
});

function viewport(pps: number, duration: number, width: number): BandViewport {
  const view = new BandViewport(pps, duration);
  view.vpWidth = width;
  return view;
}

describe('BandViewport', () => {
  const zooms = [0.5, 0.75, 1, 1.01 ** 70, 2.5, 5];
  it.each(zooms)('maps time to pixels and back at zoom %s', (zoom) => {
    const pps = zoom * 200;
    const view = viewport(pps, 600, 1500);
    view.scrollTo(1234.5);
    for (const t of [0, 0.04, 1.9999999, 6.17, 59.96, 599.99]) {
      const x = view.toScreenX(t);
      expect(x).toBeCloseTo(t * pps - view.scrollOffset, 9);
      expect(view.fromScreenX(x)).toBeCloseTo(t, 9);
    }
    // One frame at 25 fps is pps / 25 pixels wide at every zoom.
    expect(view.toScreenX(1.04) - view.toScreenX(1)).toBeCloseTo(pps / 25, 9);
  });

  it.each([
    { anchor: null, request: -50, scroll: 0 },
    { anchor: null, request: 500_000, scroll: 600 * 200 - 1000 },
    { anchor: 170, request: -500, scroll: -170 },
    { anchor: 170, request: 200_000, scroll: 600 * 200 - 170 },
    { anchor: 5000, request: -9000, scroll: -1000 },
  ])('with anchor $anchor a scroll to $request lands at $scroll', ({ anchor, request, scroll }) => {
    const view = viewport(200, 600, 1000);
    view.setAnchor(anchor);
    view.scrollTo(request);
    expect(view.scrollOffset).toBe(scroll);
  });

  it('cannot scroll a band shorter than the viewport', () => {
    const view = viewport(200, 2, 1000);
    expect(view.scrollTo(300)).toBe(false);
    expect(view.scrollOffset).toBe(0);
  });

  it('replaces the visible range only when an end moves by more than a pixel of time', () => {
    const view = viewport(200, 600, 1000);
    expect(view.recomputeVisibility()).toBe(true);
    expect([view.visStart, view.visEnd]).toEqual([0, 5]);
    view.visibilityChanged = false;
    view.scrollTo(1);
    expect(view.recomputeVisibility()).toBe(false);
    expect(view.visibilityChanged).toBe(false);
    view.scrollTo(1.5);
    expect(view.recomputeVisibility(4)).toBe(true);
    expect(view.visStart).toBeCloseTo(1.5 / 200 - 4, 12);
    expect(view.visEnd).toBeCloseTo(1001.5 / 200 + 4, 12);
    expect(view.visibilityChanged).toBe(true);
  });

  it('follows a time to the anchor only for moves above half a pixel', () => {
    const view = viewport(200, 600, 1000);
    view.scrollTo(1000);
    expect(followScroll(view, (1000 + 170 + 0.4) / 200, 170)).toBeNull();
    expect(followScroll(view, (1000 + 170 + 0.6) / 200, 170)).toBeCloseTo(1000.6, 9);
    expect(followScroll(view, 0, 170)).toBe(0);
  });
});

it.each([
  { scroll: 0, pps: 200, width: 1000, start: -4, end: 9 },
  { scroll: 1010, pps: 200, width: 1000, start: 1, end: 15 },
  { scroll: -170, pps: 100, width: 500, start: -6, end: 8 },
])(
  'lays out blocks for [$start, $end] s at scroll $scroll',
  ({ scroll, pps, width, start, end }) => {
    expect(cullingWindow(scroll, pps, width)).toEqual({ start, end });
  },
);

describe('project timecodes on the band', () => {
  it.each([
    // 36001.5 s × 25 = 900 037.5 frames, rounded to 900 038: frame 13, not 12.
    { t: 1.5, offset: 36000, text: '10:00:01:13' },
    { t: 1.52, offset: 36000, text: '10:00:01:13' },
    { t: 1.9999999, offset: 0, text: '00:00:02:00' },
  ])('$t s with offset $offset reads $text', ({ t, offset, text }) => {
    expect(formatProjectTimecode(t, offset, 25)).toBe(text);
  });

  it('reads 01:00:00:00 as 0 with a one-hour offset and a two-field text as 0', () => {
    expect(parseProjectTimecode('01:00:00:00', 3600, 25)).toBe(0);
    expect(parseProjectTimecode('10:00', 0, 25)).toBe(0);
  });
});

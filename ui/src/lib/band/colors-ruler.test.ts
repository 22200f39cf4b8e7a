import { describe, expect, it } from 'vitest';
import { badgeInk, BAND_BACKGROUND_PRESETS, hexToRgba, isLightBackground } from './colors';
import { majorStep, majorTickTimes, rulerLabel, showsFrameTicks } from './ruler';

describe('colours', () => {
  it.each([
    { color: '#0d0e14', light: false },
    { color: '#1a1d24', light: false },
    { color: '#ebe3d6', light: true },
    { color: '#ffffff', light: true },
    { color: '#fff', light: true },
    { color: '#808080', light: false },
    { color: '#818181', light: true },
    { color: 'white', light: false },
    { color: 'rgb(255, 255, 255)', light: false },
    { color: '#ffffffff', light: false },
  ])('$color is light: $light', ({ color, light }) => {
    expect(isLightBackground(color)).toBe(light);
  });

  it('offers the four band backgrounds, two of them light', () => {
    expect(BAND_BACKGROUND_PRESETS.map((p) => [p.name, isLightBackground(p.color)])).toEqual([
      ['Ardoise', false],
      ['Graphite', false],
      ['Crème', true],
      ['Blanc', true],
    ]);
  });

  it.each([
    { color: '#ff8000', alpha: 0.12, css: 'rgba(255, 128, 0, 0.12)' },
    { color: '#0Af', alpha: 1, css: 'rgba(0, 170, 255, 1)' },
    { color: 'blue', alpha: 0.4, css: 'rgba(139, 92, 246, 0.4)' },
  ])('$color at $alpha is $css', ({ color, alpha, css }) => {
    expect(hexToRgba(color, alpha)).toBe(css);
  });

  it.each([
    { fill: '#ffffff', ink: '#000000' },
    { fill: '#eab308', ink: '#000000' },
    { fill: '#8b5cf6', ink: '#ffffff' },
    { fill: '#e11d48', ink: '#ffffff' },
  ])('a $fill badge is written in $ink', ({ fill, ink }) => {
    expect(badgeInk(fill)).toBe(ink);
  });
});

describe('ruler', () => {
  it.each([
    { pps: 200, c: 1, step: 1 },
    { pps: 79, c: 1, step: 2 },
    { pps: 100, c: 1, step: 1 },
    { pps: 100, c: 1.75, step: 2 },
    { pps: 10, c: 1, step: 10 },
    { pps: 1, c: 1, step: 120 },
    { pps: 0.05, c: 1, step: 600 },
  ])('major step at $pps px/s (chrome $c) is $step s', ({ pps, c, step }) => {
    expect(majorStep(pps, c)).toBe(step);
  });

  it.each([
    { pps: 75, fps: 25, ticks: true },
    { pps: 74, fps: 25, ticks: false },
    { pps: 100, fps: 50, ticks: false },
  ])('frame ticks at $pps px/s and $fps fps: $ticks', ({ pps, fps, ticks }) => {
    expect(showsFrameTicks(pps, fps)).toBe(ticks);
  });

  it.each([
    { t: 0, step: 1, label: '00:00' },
    { t: 75, step: 5, label: '01:15' },
    { t: 3600, step: 60, label: '1:00:00' },
    { t: 36061, step: 1, label: '10:01:01' },
    { t: 2.5, step: 0.5, label: '00:02.5' },
    { t: 2.25, step: 0.05, label: '00:02.25' },
    { t: 59.96, step: 0.5, label: '01:00.0' },
  ])('labels $t s at a $step s step as $label', ({ t, step, label }) => {
    expect(rulerLabel(t, step)).toBe(label);
  });

  it('rounds successive label times to 4 decimals', () => {
    const times = majorTickTimes(0.9, 3.1, 0.1);
    expect(times[0]).toBe(0.9);
    expect(times.at(-1)).toBe(3.1);
    expect(times.every((t) => Math.round(t * 10000) / 10000 === t)).toBe(true);
    expect(majorTickTimes(10.5, 31, 10)).toEqual([20, 30]);
  });
});

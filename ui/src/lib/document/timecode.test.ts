import { describe, expect, it } from 'vitest';
import {
  formatProjectTimecode,
  formatTimecode,
  frameIndex,
  parseProjectTimecode,
  playheadFrameTime,
  projectFps,
  projectTimecodeOffset,
} from './timecode';
import { createProject } from './defaults';

describe('frameIndex', () => {
  it.each([
    { t: 1.9999999, fps: 25, frame: 49 },
    { t: 2.0, fps: 25, frame: 50 },
    { t: 0.12, fps: 25, frame: 3 },
    { t: 3 / 25 - 1e-9, fps: 25, frame: 3 },
    { t: 1001 / 30000, fps: 29.97, frame: 1 },
    { t: 1, fps: 0, frame: 25 },
    { t: 1, fps: NaN, frame: 25 },
  ])('$t s at $fps fps is frame $frame', ({ t, fps, frame }) => {
    expect(frameIndex(t, fps)).toBe(frame);
  });
});

describe('playheadFrameTime', () => {
  it.each([
    { t: 1.23, fps: 25, expected: 1.2 },
    { t: 2.0, fps: 25, expected: 2.0 },
    { t: 1.23, fps: 0, expected: 1.23 },
    { t: 1.23, fps: null, expected: 1.23 },
  ])('$t s at $fps fps starts at $expected s', ({ t, fps, expected }) => {
    expect(playheadFrameTime(t, fps)).toBeCloseTo(expected, 12);
  });
});

describe('formatTimecode and formatProjectTimecode', () => {
  it.each([
    { t: 0, offset: 0, fps: 25, text: '00:00:00:00' },
    { t: 1.4, offset: 0, fps: 25, text: '00:00:01:10' },
    { t: 1.99, offset: 0, fps: 25, text: '00:00:02:00' },
    { t: 3725.48, offset: 0, fps: 25, text: '01:02:05:12' },
    { t: 5, offset: 3600, fps: 25, text: '01:00:05:00' },
    { t: 0.5, offset: 36000, fps: 24, text: '10:00:00:12' },
    { t: 100, offset: 0, fps: 29.97, text: '00:01:40:00' },
    { t: 1, offset: 0, fps: 0.2, text: '00:00:01:00' },
    { t: 1.4, offset: 0, fps: undefined, text: '00:00:01:10' },
    { t: 360000, offset: 0, fps: 25, text: '100:00:00:00' },
    { t: -2, offset: 0, fps: 25, text: '00:00:00:00' },
    { t: NaN, offset: 0, fps: 25, text: '00:00:00:00' },
  ])('$t s + $offset s at $fps fps is $text', ({ t, offset, fps, text }) => {
    expect(formatProjectTimecode(t, offset, fps)).toBe(text);
    expect(formatTimecode(t + offset, fps)).toBe(text);
  });
});

describe('parseProjectTimecode', () => {
  it.each([
    { text: '01:00:00:00', offset: 3600, fps: 25, t: 0 },
    { text: '01:00:05:10', offset: 3600, fps: 25, t: 5.4 },
    { text: '00:00:01:12', offset: 0, fps: 24, t: 1.5 },
    { text: '00:01:40:15', offset: 0, fps: 29.97, t: 100.5 },
    { text: '00:00:00:10', offset: 1, fps: 25, t: 0 },
    { text: '10:00', offset: 0, fps: 25, t: 0 },
    { text: '00:00:01:00:00', offset: 0, fps: 25, t: 0 },
    { text: '00:0a:01:00', offset: 0, fps: 25, t: 0 },
    { text: '00:00:-1:00', offset: 0, fps: 25, t: 0 },
    { text: '', offset: 0, fps: 25, t: 0 },
  ])('$text with offset $offset at $fps fps is $t s', ({ text, offset, fps, t }) => {
    expect(parseProjectTimecode(text, offset, fps)).toBeCloseTo(t, 9);
  });

  it.each([0, 0.04, 1.4, 59.96, 3725.48])(
    '%s s reads back from its timecode with an offset of one hour',
    (t) => {
      const text = formatProjectTimecode(t, 3600, 25);
      expect(parseProjectTimecode(text, 3600, 25)).toBeCloseTo(t, 9);
    },
  );
});

describe('project frame rate and offset', () => {
  it.each([
    { fps: 24, expected: 24 },
    { fps: 0, expected: 25 },
    { fps: -1, expected: 25 },
  ])('a source at $fps fps gives $expected', ({ fps, expected }) => {
    const project = createProject({ name: 'p', videoPath: '/v.mp4' });
    const withFps = {
      ...project,
      video: { ...project.video, source: { ...project.video.source!, fps } },
    };
    expect(projectFps(withFps)).toBe(expected);
  });

  it('no source gives 25 fps and no offset 0 s', () => {
    const project = createProject({ name: 'p' });
    expect([projectFps(project), projectTimecodeOffset(project)]).toEqual([25, 0]);
  });

  it('the offset is the timeline’s', () => {
    const project = createProject({ name: 'p' });
    const offset = { ...project, timeline: { ...project.timeline, startTimecodeOffset: 36000 } };
    expect(projectTimecodeOffset(offset)).toBe(36000);
  });
});

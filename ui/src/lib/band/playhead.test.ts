import { describe, expect, it } from 'vitest';
import { createProject } from '$lib/document/defaults';
import type { ZezeraProject } from '$lib/document/types';
import { ProjectSession } from '$lib/session/project-session.svelte';
import { BAND_SEEK_HOLD_MS, nudgeFields, PlayheadControl, seekFields } from './playhead';

describe('seeking', () => {
  it.each([
    { t: 10, fields: { playheadPosition: 10, scrollPosition: 7 } },
    { t: 1, fields: { playheadPosition: 1, scrollPosition: 0 } },
    { t: 75, fields: { playheadPosition: 60, scrollPosition: 57 } },
    { t: -5, fields: { playheadPosition: 0, scrollPosition: 0 } },
    { t: NaN, fields: null },
  ])('to $t s on a 60 s band showing 6 s', ({ t, fields }) => {
    expect(seekFields(t, 60, 6)).toEqual(fields);
  });
});

describe('stepping by frames', () => {
  const visible = { start: 0, end: 6 };
  it.each([
    { from: 1.9999999, frames: 1, fps: 25, range: visible, to: { playheadPosition: 2 } },
    { from: 2.03, frames: -1, fps: 25, range: visible, to: { playheadPosition: 1.96 } },
    { from: 0.5, frames: -100, fps: 25, range: visible, to: { playheadPosition: 0 } },
    {
      from: 59,
      frames: 10_000,
      fps: 25,
      range: { start: 55, end: 61 },
      to: { playheadPosition: 60 },
    },
    {
      from: 1,
      frames: 1,
      fps: 25,
      range: { start: 0, end: 1 },
      to: { playheadPosition: 1.04, scrollPosition: 1.04 - 1 },
    },
    {
      from: 5,
      frames: -1,
      fps: 25,
      range: { start: 5, end: 11 },
      to: { playheadPosition: 4.96, scrollPosition: 4.96 },
    },
    { from: 1, frames: 3, fps: 30, range: visible, to: { playheadPosition: 1.1 } },
    { from: 1, frames: 1, fps: 0, range: visible, to: null },
  ])('$frames frame(s) from $from s at $fps fps', ({ from, frames, fps, range, to }) => {
    const fields = nudgeFields(from, frames, fps, 60, range);
    if (to === null) return expect(fields).toBeNull();
    expect(fields?.playheadPosition).toBeCloseTo(to.playheadPosition, 9);
    const scroll = (to as { scrollPosition?: number }).scrollPosition;
    if (scroll !== undefined) expect(fields?.scrollPosition).toBeCloseTo(scroll, 9);
    else expect(fields).not.toHaveProperty('scrollPosition');
  });
});

describe('the playhead control', () => {
  function setUp(fps?: number) {
    const session = new ProjectSession();
    const project = createProject({ name: 'Tête', newId: () => 'id' });
    const withFps: ZezeraProject =
      fps === undefined
        ? project
        : { ...project, video: { ...project.video, source: { fps } as never } };
    session.install(withFps, { userPath: '/films/tete.zezera', workingCopy: null });
    const seeks: number[] = [];
    let now = 1000;
    const control = new PlayheadControl(
      session,
      (t) => seeks.push(t),
      () => now,
    );
    control.attachBand(() => ({ start: 0, end: 6 }));
    return { session, control, seeks, advance: (ms: number) => (now += ms) };
  }

  it('seeks the media and the playhead without making the project dirty', () => {
    const { session, control, seeks } = setUp();
    expect(control.seekToTime(10)).toBe(true);
    expect(session.currentProject?.timeline).toMatchObject({
      playheadPosition: 10,
      scrollPosition: 7,
    });
    expect(seeks).toEqual([10]);
    expect(session.isDirty).toBe(false);
  });

  it('holds the paused band still for a while after a seek made in the band', () => {
    const { control, advance } = setUp();
    control.seekToTime(3);
    expect(control.followsWhilePaused()).toBe(true);
    control.seekToTime(4, { fromBand: true });
    expect(control.followsWhilePaused()).toBe(false);
    advance(BAND_SEEK_HOLD_MS - 1);
    expect(control.followsWhilePaused()).toBe(false);
    advance(1);
    expect(control.followsWhilePaused()).toBe(true);
  });

  it.each([
    { fps: undefined, seconds: 0.1, to: 0.12 },
    { fps: 30, seconds: 0.1, to: 0.1 },
    { fps: 30, seconds: -1, to: 0 },
  ])('nudges by $seconds s as whole frames at $fps fps', ({ fps, seconds, to }) => {
    const { session, control } = setUp(fps);
    expect(control.nudgePlayhead(seconds)).toBe(true);
    expect(session.currentProject?.timeline.playheadPosition).toBeCloseTo(to, 9);
  });

  it('moves the locked playhead to the time under its line after a user scroll', () => {
    const { session, control, seeks } = setUp();
    control.followUserScroll(12.5);
    control.followUserScroll(500);
    expect(seeks).toEqual([12.5, 60]);
    expect(session.currentProject?.timeline.playheadPosition).toBe(60);
  });

  it('does nothing without a project', () => {
    const control = new PlayheadControl(new ProjectSession());
    expect([control.seekToTime(1), control.nudgePlayheadFrames(1)]).toEqual([false, false]);
  });
});

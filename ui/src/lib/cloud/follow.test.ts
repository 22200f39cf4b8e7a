import { describe, expect, it } from 'vitest';
import { ManualClock } from './clock';
import type { DriftAction, LocalPlayer } from './drift';
import { FOLLOW_TEXTS, SharedPlayback } from './follow.svelte';
import type { Member, RemoteCursor } from './room.svelte';

const ANA: Member = { userId: 'ana', name: 'Ana' };
const BEN: Member = { userId: 'ben', name: 'Ben' };

function setup({ sendOk = true } = {}) {
  const clock = new ManualClock();
  clock.advance(100_000);
  const sent: Record<string, unknown>[] = [];
  const notices: string[] = [];
  const applied: DriftAction[] = [];
  const cursors = new Map<string, RemoteCursor>();
  let local: LocalPlayer = { t: 0, playing: false, advancing: false, frameSec: 0.04 };
  const playback = new SharedPlayback({
    clock,
    send: (message) => (sent.push(message), sendOk),
    self: () => ANA,
    cursorOf: (id) => cursors.get(id),
    local: () => local,
    apply: (action) => {
      applied.push(action);
      if ('t' in action && action.t !== undefined) local = { ...local, t: action.t };
      if (action.kind === 'play') local = { ...local, playing: true, advancing: true };
      if (action.kind === 'pause' || action.kind === 'wait') local = { ...local, playing: false };
    },
    notice: (message) => notices.push(message),
    changed: () => {},
  });
  return {
    clock,
    sent,
    notices,
    applied,
    playback,
    cursor(userId: string, t: number, playing = false) {
      cursors.set(userId, { userId, t, playing });
      playback.cursorUpdated(userId);
    },
    setLocal(patch: Partial<LocalPlayer>) {
      local = { ...local, ...patch };
      return local;
    },
    get local() {
      return local;
    },
  };
}

const started = (host: Member | Record<string, unknown>) => ({
  type: 'session',
  event: 'started',
  host,
});

describe('follow mode', () => {
  it('refuses to follow a member whose playhead is unknown', () => {
    const env = setup();
    expect(env.playback.startFollowing(BEN)).toBe(false);
    expect(env.notices).toEqual([FOLLOW_TEXTS.unknownPosition]);
    expect(env.playback.follow.targetUserId).toBeNull();
  });

  it("moves the follower's playhead to the target's, after the user's hands are off", () => {
    const env = setup();
    env.cursor('ben', 4);
    env.playback.noteGesture('pointer');
    expect(env.playback.startFollowing(BEN)).toBe(true);
    expect(env.applied).toEqual([]);
    env.clock.advance(1_000);
    expect(env.applied).toEqual([{ kind: 'seek', t: 4 }]);
    env.cursor('ben', 9);
    expect(env.applied.at(-1)).toEqual({ kind: 'seek', t: 9 });
    // Its own seek does not count as the user's.
    env.playback.localEvent('seeked', env.local);
    expect(env.playback.follow.targetUserId).toBe('ben');
  });

  it.each([
    ['a seek by hand long after the last correction', 700, 'seeked', 3],
    ['a play long after the last correction', 700, 'play', 9],
    ['a seek while paused just after a pointer press', 100, 'seeked', 3],
  ] as const)('%s ends following with its notice', (_, after, event, t) => {
    const env = setup();
    env.cursor('ben', 9);
    env.playback.startFollowing(BEN);
    env.clock.advance(after);
    if (after < 600) env.playback.noteGesture('pointer');
    env.playback.localEvent(event, env.setLocal({ t }));
    expect(env.playback.follow.targetUserId).toBeNull();
    expect(env.notices).toEqual([FOLLOW_TEXTS.tookOverFollow]);
  });

  it('stops following when the target leaves, or the roster lacks it, or the history changes', () => {
    const env = setup();
    env.cursor('ben', 1);
    env.playback.startFollowing(BEN);
    env.playback.memberLeft('ben');
    expect(env.playback.follow.targetUserId).toBeNull();
    env.playback.startFollowing(BEN);
    env.playback.rosterReplaced([{ userId: 'zoe', name: 'Zoé' }]);
    expect(env.playback.follow.targetUserId).toBeNull();
    env.playback.startFollowing(BEN);
    env.playback.historyChanged();
    expect(env.playback.follow.targetUserId).toBeNull();
    expect(env.notices).toEqual([FOLLOW_TEXTS.tookOverFollow]);
  });
});

describe('shared playback session', () => {
  it('hosts, announces every 10 s, tells its playback and ends', () => {
    const env = setup();
    env.cursor('ben', 2);
    env.playback.startFollowing(BEN);
    env.playback.startHosting();
    expect(env.playback.follow.targetUserId).toBeNull();
    expect(env.playback.collabSession).toMatchObject({ hosting: true, hostUserId: 'ana' });
    env.clock.advance(10_000);
    env.playback.sendPlayback('play', 3);
    env.playback.sendPlayback('seek', 4);
    env.playback.sendPlayback('seek', 5);
    env.playback.sendPlayback('seek', 6);
    env.clock.advance(100);
    env.playback.stopHosting();
    expect(env.sent).toEqual([
      { type: 'session', event: 'started' },
      { type: 'session', event: 'started' },
      { type: 'playback', event: 'play', t: 3 },
      { type: 'playback', event: 'seek', t: 4 },
      { type: 'playback', event: 'seek', t: 6 },
      { type: 'session', event: 'ended' },
    ]);
    expect(env.clock.pending).toBe(0);
  });

  it('clears the session when the start cannot be sent', () => {
    const env = setup({ sendOk: false });
    env.playback.startHosting();
    expect(env.playback.collabSession.hosting).toBe(false);
    expect(env.playback.collabSession.hostUserId).toBeNull();
    expect(env.notices).toEqual([FOLLOW_TEXTS.sessionUnavailable]);
  });

  it.each([
    ['an unknown event', { type: 'session', event: 'paused', host: BEN }],
    ['a host without id', { type: 'session', event: 'started', host: { name: 'Ben' } }],
    ['self as host', started(ANA)],
  ])('ignores %s', (_, message) => {
    const env = setup();
    env.playback.applySessionMessage(message);
    expect(env.playback.collabSession.hostUserId).toBeNull();
    expect(env.notices).toEqual([]);
  });

  it('offers to join a new session, ignores a second host while it is live, and forgets it', () => {
    const env = setup();
    env.playback.applySessionMessage(started({ userId: 'ben', name: '' }));
    expect(env.notices).toEqual(['Un collaborateur a démarré une session.']);
    env.playback.applySessionMessage(started({ userId: 'zoe', name: 'Zoé' }));
    expect(env.playback.collabSession.hostUserId).toBe('ben');
    expect(env.playback.hostingRefusal()).toBe('Un collaborateur anime déjà une session');
    env.playback.startHosting();
    expect(env.sent).toEqual([]);
    // Silent for 30 s: cleared without notice at the next 5-second check.
    env.clock.advance(30_000);
    expect(env.playback.collabSession.hostUserId).toBeNull();
    expect(env.notices).toHaveLength(1);
    expect(env.playback.hostingRefusal()).toBeNull();
  });

  it("follows the host's playback once joined and leaves with a notice when the host ends", () => {
    const env = setup();
    env.playback.applySessionMessage(started(BEN));
    const playback = (event: string, t: unknown, fromUserId = 'ben') =>
      env.playback.applyPlaybackMessage({ type: 'playback', event, t, fromUserId });
    playback('seek', 3);
    expect(env.applied).toEqual([]);
    env.playback.joinSession();
    playback('seek', 3);
    playback('seek', 3.01);
    playback('play', 3.05);
    playback('seek', -1);
    playback('seek', 8, 'zoe');
    playback('pause', 6);
    expect(env.applied).toEqual([
      { kind: 'seek', t: 3 },
      { kind: 'play' },
      { kind: 'pause', t: 6 },
    ]);
    env.playback.applySessionMessage({ type: 'session', event: 'ended', host: BEN });
    expect(env.playback.collabSession.hostUserId).toBeNull();
    expect(env.notices.at(-1)).toBe(FOLLOW_TEXTS.sessionEnded);
  });

  it('a joined member who seeks by hand more than 600 ms after the last command leaves', () => {
    const env = setup();
    env.playback.applySessionMessage(started(BEN));
    env.playback.joinSession();
    env.playback.applyPlaybackMessage({ type: 'playback', event: 'seek', t: 5, fromUserId: 'ben' });
    env.clock.advance(300);
    env.playback.localEvent('seeked', env.setLocal({ t: 12 }));
    expect(env.playback.collabSession.joined).toBe(true);
    env.clock.advance(400);
    env.playback.localEvent('seeked', env.setLocal({ t: 12 }));
    expect(env.playback.collabSession.joined).toBe(false);
    expect(env.notices.at(-1)).toBe(FOLLOW_TEXTS.tookOverSession);
  });

  it('ends the session of a member who left, telling a joined member', () => {
    const env = setup();
    env.playback.applySessionMessage(started(BEN));
    env.playback.joinSession();
    env.playback.clearSessionIfHost('zoe');
    expect(env.playback.collabSession.joined).toBe(true);
    env.playback.memberLeft('ben');
    expect(env.playback.collabSession.hostUserId).toBeNull();
    expect(env.notices.at(-1)).toBe(FOLLOW_TEXTS.sessionEnded);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DiscordRichPresence } from '$lib/settings';
import {
  PRESENCE_DEBOUNCE_MS,
  PresenceFeed,
  presenceActivity,
  presenceMode,
  type PresenceActivity,
  type PresenceScene,
} from './activity';

const PREFS: DiscordRichPresence = {
  enabled: true,
  detailLevel: 'full',
  showElapsed: true,
  hideProjectName: false,
  showIdle: true,
};

const scene = (over: Partial<PresenceScene> = {}): PresenceScene => ({
  mode: 'br',
  modeStart: 1000,
  projectName: 'Le Grand Bleu',
  phraseCount: 12,
  roleCount: 1,
  ...over,
});

describe('the workspace of a page', () => {
  it.each([
    ['/zezera/abc/edit', 'br'],
    ['/zezera/abc/edit/', 'br'],
    ['/zezera/abc/dubbing', 'dubbing'],
    ['/zezera/abc/mix/x', 'mix'],
    ['/zezera/abc/editor', null],
    ['/zezera/edit', null],
    ['/', null],
    ['/splashscreen', null],
  ])('%s is %s', (path, mode) => expect(presenceMode(path)).toBe(mode));
});

describe('the activity', () => {
  it.each([
    [
      'the band, named, full detail',
      scene(),
      PREFS,
      {
        details: 'Bande zezera · Édite « Le Grand Bleu »',
        state: '12 répliques · 1 rôle',
        startTimestamp: 1000,
      },
    ],
    [
      'one phrase, two roles',
      scene({ phraseCount: 1, roleCount: 2 }),
      { ...PREFS, showElapsed: false },
      { details: 'Bande zezera · Édite « Le Grand Bleu »', state: '1 réplique · 2 rôles' },
    ],
    [
      'the name hidden, minimal',
      scene(),
      { ...PREFS, hideProjectName: true, detailLevel: 'minimal' as const },
      { details: 'Bande zezera · Édite un projet', startTimestamp: 1000 },
    ],
    [
      'dubbing, no counts',
      scene({ mode: 'dubbing' }),
      PREFS,
      { details: 'Doublage · Enregistre sur « Le Grand Bleu »', startTimestamp: 1000 },
    ],
    [
      'mix without a name',
      scene({ mode: 'mix', projectName: null }),
      PREFS,
      { details: 'Mixage · Mixe un projet', startTimestamp: 1000 },
    ],
    ['the menus', scene({ mode: null, modeStart: null }), PREFS, { details: 'Dans les menus' }],
    [
      'the menus, idle hidden',
      scene({ mode: null, modeStart: null }),
      { ...PREFS, showIdle: false },
      null,
    ],
  ])('%s', (_, input, prefs, expected) => {
    expect(presenceActivity(input, prefs)).toEqual(expected);
  });
});

describe('the presence feed', () => {
  let calls: [string, unknown][];
  let feed: PresenceFeed;
  const band = (phrases: number, start = 1000): PresenceActivity =>
    presenceActivity(scene({ phraseCount: phrases, modeStart: start }), PREFS)!;

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    feed = new PresenceFeed({
      invoke: (command, args) => {
        calls.push([command, args?.activity]);
        return command === 'discord_rpc_shutdown'
          ? Promise.reject(new Error('closed'))
          : Promise.resolve(null);
      },
    });
  });
  afterEach(() => vi.useRealTimers());

  it('sends the first activity at once and a count change 5 s later, the newest winning', () => {
    feed.update(band(1), true);
    expect(calls).toEqual([['discord_rpc_apply', band(1)]]);
    feed.update(band(2), true);
    vi.advanceTimersByTime(PRESENCE_DEBOUNCE_MS - 1);
    feed.update(band(3), true);
    vi.advanceTimersByTime(PRESENCE_DEBOUNCE_MS - 1);
    expect(calls).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([
      ['discord_rpc_apply', band(1)],
      ['discord_rpc_apply', band(3)],
    ]);
  });

  it('sends a change of workspace at once and drops the pending count change', () => {
    feed.update(band(1), true);
    feed.update(band(2), true);
    const dubbing = presenceActivity(scene({ mode: 'dubbing', modeStart: 5000 }), PREFS);
    feed.update(dubbing, true);
    vi.advanceTimersByTime(PRESENCE_DEBOUNCE_MS * 2);
    expect(calls.map(([, activity]) => activity)).toEqual([band(1), dubbing]);
  });

  it('sends nothing for an activity equal to the last one sent', () => {
    feed.update(band(1), true);
    feed.update(band(2), true);
    feed.update(band(1), true);
    vi.advanceTimersByTime(PRESENCE_DEBOUNCE_MS * 2);
    expect(calls).toHaveLength(1);
  });

  it('shuts down once when turned off, and sends the current activity at once when back on', () => {
    feed.update(band(1), true);
    feed.update(band(2), true);
    feed.update(band(2), false);
    feed.update(band(3), false);
    vi.advanceTimersByTime(PRESENCE_DEBOUNCE_MS * 2);
    feed.update(band(3), true);
    feed.update(null, false);
    expect(calls).toEqual([
      ['discord_rpc_apply', band(1)],
      ['discord_rpc_shutdown', undefined],
      ['discord_rpc_apply', band(3)],
      ['discord_rpc_shutdown', undefined],
    ]);
  });

  it('sends at once when the elapsed time appears or the activity goes', () => {
    const untimed = presenceActivity(scene(), { ...PREFS, showElapsed: false });
    feed.update(untimed, true);
    feed.update(band(12), true);
    feed.update(null, true);
    expect(calls.map(([, activity]) => activity)).toEqual([untimed, band(12), null]);
  });
});

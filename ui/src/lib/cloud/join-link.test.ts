import { describe, expect, it } from 'vitest';
import { MembershipHttpError } from './errors';
import { JoinLinks, joinCode, startJoinCode } from './join-link.svelte';
import type { CloudProjectSummary } from './projects-api';

const SUMMARY: CloudProjectSummary = {
  id: 'p-1',
  name: 'Film partagé',
  version: 2,
  updatedAt: '',
  ownerId: 'u-ana',
  role: 'editor',
};

describe('joinCode', () => {
  it.each([
    ['velmiran://join/abc123', 'abc123'],
    ['VELMIRAN://join/abc123', 'abc123'],
    ['velmiran://join/abc123?utm=mail', 'abc123'],
    ['velmiran://join/abc123#top', 'abc123'],
    ['velmiran://join/abc123/extra', 'abc123'],
    ['  velmiran://join/a-b_c.d  ', 'a-b_c.d'],
    ['velmiran://join/', null],
    ['velmiran://join/?x=1', null],
    ['velmiran://auth/callback/state?token=t', null],
    ['https://example.invalid/join/abc', null],
  ])('%s gives %s', (link, code) => {
    expect(joinCode(link)).toBe(code);
  });
});

describe('startJoinCode', () => {
  it.each([
    [null, null],
    [[], null],
    [['velmiran://auth/callback/s?token=t'], null],
    [
      ['velmiran://auth/callback/s?token=t', 'velmiran://join/first', 'velmiran://join/second'],
      'first',
    ],
    [['velmiran://join/', 'velmiran://join/only?x=1'], 'only'],
  ])('%j gives %s', (links, code) => {
    expect(startJoinCode(links)).toBe(code);
  });
});

function setup(signedIn: boolean, accept: (code: string) => Promise<CloudProjectSummary>) {
  const seen: string[] = [];
  const joins = new JoinLinks({
    signedIn: () => signedIn,
    accept: async (code) => {
      seen.push(`accept ${code}`);
      return accept(code);
    },
    joined: async (summary) => void seen.push(`joined ${summary.id}`),
    notify: (message, kind, ms) => seen.push(`${kind}${ms ? ` ${ms}` : ''} ${message}`),
  });
  return { joins, seen };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('JoinLinks', () => {
  it('asks a signed-out user to sign in, with no confirmation and no request', async () => {
    const { joins, seen } = setup(false, async () => SUMMARY);
    await joins.join('abc');
    expect(joins.asking).toBeNull();
    expect(seen).toEqual(['warn 5000 Connectez-vous pour rejoindre ce projet.']);
  });

  it.each([
    [
      'accepted',
      true,
      async () => SUMMARY,
      ['accept abc', 'joined p-1', 'info Vous avez rejoint « Film partagé ».'],
    ],
    ['refused', false, async () => SUMMARY, []],
    [
      'accepted but the link expired',
      true,
      async () => {
        throw new MembershipHttpError('InviteInvalid', 'Invitation invalide ou expirée.');
      },
      ['accept abc', 'error 5000 Invitation invalide ou expirée.'],
    ],
    [
      'accepted but failing without a message',
      true,
      async () => {
        throw new Error('');
      },
      ['accept abc', 'error 5000 Impossible de rejoindre ce projet.'],
    ],
  ] as const)('confirmation %s', async (_, yes, accept, expected) => {
    const { joins, seen } = setup(true, accept);
    const done = joins.join('abc');
    await settle();
    expect(joins.asking).not.toBeNull();
    joins.answer(yes);
    await done;
    expect(joins.asking).toBeNull();
    expect(seen).toEqual(expected);
  });

  it('a newer link turns down the confirmation still asked', async () => {
    const { joins, seen } = setup(true, async () => SUMMARY);
    const first = joins.join('old');
    await settle();
    const second = joins.join('new');
    await first;
    joins.answer(true);
    await second;
    expect(seen).toEqual(['accept new', 'joined p-1', 'info Vous avez rejoint « Film partagé ».']);
  });
});

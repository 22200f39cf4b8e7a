import { describe, expect, it } from 'vitest';
import { CloudOfflineError, MembershipHttpError } from './errors';
import type { CloudProjectSummary } from './projects-api';
import { ReceivedInvitations } from './received-invitations.svelte';
import type { ReceivedInvitation } from './team';

const invite = (id: string): ReceivedInvitation => ({
  inviteId: id,
  projectId: `p-${id}`,
  projectName: `Film ${id}`,
  role: 'editor',
  invitedById: 'u-ana',
  invitedByName: 'Ana',
  createdAt: '2026-12-19T08:00:00Z',
});

const SUMMARY: CloudProjectSummary = {
  id: 'p-i1',
  name: 'Film partagé',
  version: 3,
  updatedAt: '',
  ownerId: 'u-ana',
  role: 'editor',
};

function setup() {
  const seen: string[] = [];
  const outcome: { accept: () => Promise<CloudProjectSummary>; decline: () => Promise<void> } = {
    accept: async () => SUMMARY,
    decline: async () => {},
  };
  let list: () => Promise<ReceivedInvitation[]> = async () => [invite('i1')];
  const store = new ReceivedInvitations({
    api: {
      receivedInvites: () => list(),
      acceptInvite: () => outcome.accept(),
      declineInvite: () => outcome.decline(),
    },
    joined: async (summary) => void seen.push(`joined ${summary.id}`),
    announce: (each) => seen.push(`announce ${each.inviteId}`),
    notify: (message, kind, ms) => seen.push(`${kind}${ms ? ` ${ms}` : ''} ${message}`),
  });
  store.snapshot([invite('i1'), invite('i2')]);
  return { store, seen, outcome, setList: (next: typeof list) => (list = next) };
}

const ids = (store: ReceivedInvitations) => store.invites.map((each) => each.inviteId);
const invalid = () => new MembershipHttpError('InviteInvalid', 'Invitation invalide ou expirée.');

describe('received invitations', () => {
  it.each([
    [
      'accepted',
      'accept',
      null,
      ['joined p-i1', 'info Vous avez rejoint « Film partagé ».'],
      ['i2'],
    ],
    [
      'accepted after a revocation',
      'accept',
      invalid(),
      ["warn Cette invitation n'est plus valide."],
      ['i2'],
    ],
    [
      'accepted offline',
      'accept',
      new CloudOfflineError(),
      ['error 5000 Reconnexion requise pour accéder à ce projet cloud.'],
      ['i1', 'i2'],
    ],
    [
      'accepted with a failure without text',
      'accept',
      new Error(''),
      ['error 5000 Impossible de rejoindre ce projet.'],
      ['i1', 'i2'],
    ],
    ['declined', 'decline', null, ['info Invitation refusée.'], ['i2']],
    ['declined after a revocation', 'decline', invalid(), [], ['i2']],
    [
      'declined with a failure without text',
      'decline',
      new Error(''),
      ['error 5000 Impossible de refuser cette invitation.'],
      ['i1', 'i2'],
    ],
  ] as const)('%s', async (_, action, failure, seen, left) => {
    const env = setup();
    if (failure) {
      env.outcome.accept = async () => Promise.reject(failure);
      env.outcome.decline = async () => Promise.reject(failure);
    }
    await (action === 'accept' ? env.store.accept('i1') : env.store.decline('i1'));
    expect(env.seen).toEqual(seen);
    expect(ids(env.store)).toEqual(left);
    expect(env.store.busyId).toBeNull();
  });

  it('handles one invitation at a time', async () => {
    const env = setup();
    let finish!: (summary: CloudProjectSummary) => void;
    env.outcome.accept = () => new Promise((resolve) => (finish = resolve));
    const first = env.store.accept('i1');
    expect(env.store.busyId).toBe('i1');
    await env.store.decline('i2');
    finish(SUMMARY);
    await first;
    expect(ids(env.store)).toEqual(['i2']);
  });

  it('adds a new one first and announces it once; a revocation removes it', () => {
    const env = setup();
    env.store.added(invite('i3'));
    env.store.added(invite('i3'));
    env.store.added({ inviteId: '' });
    env.store.revoked('i1');
    expect(ids(env.store)).toEqual(['i3', 'i2']);
    expect(env.seen).toEqual(['announce i3']);
  });

  it('ignores a list read before the stream changed it', async () => {
    const env = setup();
    let answer!: (list: ReceivedInvitation[]) => void;
    env.setList(() => new Promise((resolve) => (answer = resolve)));
    const loading = env.store.load();
    env.store.added(invite('i3'));
    answer([invite('old')]);
    await loading;
    expect(ids(env.store)).toEqual(['i3', 'i1', 'i2']);

    env.store.loaded([invite('rest')], env.store.revision);
    expect(ids(env.store)).toEqual(['rest']);
  });

  it('empties on reset and ignores what was still loading', async () => {
    const env = setup();
    let answer!: (list: ReceivedInvitation[]) => void;
    env.setList(() => new Promise((resolve) => (answer = resolve)));
    const loading = env.store.load();
    env.store.reset();
    answer([invite('late')]);
    await loading;
    expect(env.store.invites).toEqual([]);
    expect(env.store.status).toBe('idle');
  });
});

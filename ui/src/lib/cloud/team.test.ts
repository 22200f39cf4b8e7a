import { describe, expect, it, vi } from 'vitest';
import { CloudClient } from './client';
import { CloudOfflineError, MembershipHttpError } from './errors';
import { NotificationsApi } from './notifications-api';
import { FakeService } from './test-cloud';
import {
  collaboratorSuggestions,
  loadTeam,
  parseLink,
  parseMember,
  projectCountText,
  TeamApi,
  validEmail,
  type RecentCollaborator,
} from './team';

describe('the e-mail check before an invitation', () => {
  it.each([
    ['ana@example.test', true],
    ['  ana@example.test  ', true],
    ['ana@@example.test', false],
    ['ana@b@example.test', false],
    ['ana@example.test.', false],
    ['ana@.example.test', false],
    ['ana@example..test', false],
    ['ana@localhost', false],
    ['@example.test', false],
    ['ana marie@example.test', false],
    ['', false],
    [`${'a'.repeat(245)}@example.test`, false],
  ])('%s → %s', (email, valid) => {
    expect(validEmail(email)).toBe(valid);
  });
});

describe('team records', () => {
  it('reads roles, optional fields and the link strictly', () => {
    expect(parseMember({ userId: 'u', role: 'admin', avatarUrl: '' })).toEqual({
      userId: 'u',
      name: '',
      role: 'editor',
      joinedAt: '',
    });
    expect(parseMember({ name: 'sans id' })).toBeNull();
    expect(
      parseLink({ token: 't', url: 'velmiran://join/t', enabled: 'yes', role: 'viewer' }),
    ).toEqual({
      token: 't',
      url: 'velmiran://join/t',
      enabled: false,
      role: 'viewer',
    });
  });
});

function apiAnswering(routes: Record<string, { status: number; body?: unknown }>) {
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    const answer = routes[`${init.method ?? 'GET'} ${path}`] ?? { status: 404 };
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), {
      status: answer.status,
    });
  });
  const client = new CloudClient({
    baseUrl: async () => 'http://127.0.0.1:1',
    fetch,
    tokens: { strict: async () => 'token', lenient: async () => 'token' },
  });
  const seen: string[][] = [];
  const api = new TeamApi(client, (people) => seen.push(people.map((p) => p.name)));
  return { api, fetch, seen };
}

describe('loading a team', () => {
  it('puts the owner first and keeps pending and declined invitations; failing extras read as none', async () => {
    const { api, seen } = apiAnswering({
      'GET /api/v1/projects/p/members': {
        status: 200,
        body: {
          members: [
            { userId: 'u-ben', name: 'Ben', role: 'editor' },
            { userId: 'u-ana', name: 'Ana', role: 'owner' },
          ],
        },
      },
      'GET /api/v1/projects/p/invites': {
        status: 200,
        body: {
          invites: [
            { inviteId: 'i1', email: 'a@b.c' },
            { inviteId: 'i2', email: 'd@e.f', status: 'declined' },
            { inviteId: 'i3', email: 'g@h.i', status: 'accepted' },
          ],
        },
      },
      'GET /api/v1/projects/p/invite-link': { status: 500 },
    });
    const team = await loadTeam(api, 'p');
    expect(team.members.map((m) => m.userId)).toEqual(['u-ana', 'u-ben']);
    expect(team.invites.map((i) => [i.inviteId, i.status])).toEqual([
      ['i1', 'pending'],
      ['i2', 'declined'],
    ]);
    expect(team.link).toBeNull();
    // The names and pictures of a fetched list go to the profile cache.
    expect(seen).toEqual([['Ben', 'Ana']]);
  });

  it('reads a 404 on removals as success and other refusals by their code', async () => {
    const { api } = apiAnswering({
      'PATCH /api/v1/projects/p/members/u-ben': { status: 403, body: { code: 'NotOwner' } },
    });
    await expect(api.remove('p', 'u-gone')).resolves.toBeUndefined();
    await expect(api.revoke('p', 'i-gone')).resolves.toBeUndefined();
    const refusal = api.setRole('p', 'u-ben', 'viewer');
    await expect(refusal).rejects.toBeInstanceOf(MembershipHttpError);
    await expect(refusal).rejects.toThrow('Réservé au propriétaire du projet.');
    await expect(loadTeam(api, 'p')).rejects.toThrow('Introuvable.');
  });
});

describe('membership calls without a usable token', () => {
  it('read a secret store that fails as no session: "Reconnexion requise…", never its own error', async () => {
    const service = new FakeService();
    service.tokenFails = true;
    const client = service.client();
    await expect(new TeamApi(client).members('p')).rejects.toBeInstanceOf(CloudOfflineError);
    await expect(new NotificationsApi(client).notifications()).rejects.toBeInstanceOf(
      CloudOfflineError,
    );
    expect(service.sent).toEqual([]);
  });
});

describe('suggestions of recent collaborators for an invitation', () => {
  const person = (userId: string, name: string, email: string): RecentCollaborator => ({
    userId,
    name,
    email,
    lastCollaboratedAt: '',
    projectCount: 1,
  });
  const recent = [
    person('u-ben', 'Ben Sy', 'ben@example.test'),
    person('u-zoe', 'Zoé Lenoir', 'Zoe@Example.test'),
    person('u-eve', 'Ève Marin', 'eve@example.test'),
    ...['a', 'b', 'c', 'd', 'e', 'f'].map((c) => person(`u-${c}`, `Membre ${c}`, `${c}@x.test`)),
  ];
  const team = {
    members: [{ userId: 'u-ben', name: 'Ben Sy', role: 'editor' as const, joinedAt: '' }],
    invites: [
      {
        inviteId: 'i1',
        email: 'zoé@example.TEST',
        role: 'editor' as const,
        status: 'pending',
        createdAt: '',
      },
    ],
  };

  it.each([
    // Members by id and invited addresses (case and accents aside) are left out; five at most.
    ['', ['u-eve', 'u-a', 'u-b', 'u-c', 'u-d']],
    ['eve', ['u-eve']],
    ['  MARIN ', ['u-eve']],
    ['@x.test', ['u-a', 'u-b', 'u-c', 'u-d', 'u-e']],
    ['zoe', []],
    ['ben', []],
    ['personne', []],
  ])('query %j proposes %j', (query, ids) => {
    expect(collaboratorSuggestions(recent, query, team).map((p) => p.userId)).toEqual(ids);
  });

  it.each([
    [1, '1 projet'],
    [0, '0 projets'],
    [4, '4 projets'],
  ])('%i shared projects read %s', (count, shown) => {
    expect(projectCountText(count)).toBe(shown);
  });

  it('reads the list without nameless entries and feeds the profile cache', async () => {
    const { api, seen } = apiAnswering({
      'GET /api/v1/collaborators/recent': {
        status: 200,
        body: {
          collaborators: [
            { userId: 'u-eve', name: 'Ève', email: 'eve@example.test', projectCount: 'two' },
            { name: 'Sans id' },
          ],
        },
      },
    });
    const people = await api.recentCollaborators();
    expect(people).toEqual([
      {
        userId: 'u-eve',
        name: 'Ève',
        email: 'eve@example.test',
        lastCollaboratedAt: '',
        projectCount: 0,
      },
    ]);
    expect(seen).toEqual([['Ève']]);
  });
});

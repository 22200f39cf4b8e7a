import { describe, expect, it } from 'vitest';
import { fitsSubprotocol, resolveAvatar, sharesServiceOrigin, webSocketOrigin } from './base';
import { CANCELLED } from './client';
import {
  actionErrorMessage,
  CloudOfflineError,
  mediaErrorMessage,
  membershipError,
  projectErrorMessage,
  shareErrorMessage,
} from './errors';
import { BASE, FakeService, json } from './test-cloud';

describe('cloud addresses', () => {
  it('derives the WebSocket origin and the origins that may carry the token', () => {
    expect(webSocketOrigin('http://127.0.0.1:4100')).toBe('ws://127.0.0.1:4100');
    expect(webSocketOrigin('https://cloud.example.com')).toBe('wss://cloud.example.com');
    const cases: [string, string, boolean][] = [
      ['https://cloud.example.com/api/x.m3u8', 'https://cloud.example.com', true],
      ['wss://cloud.example.com:443/a', 'https://cloud.example.com', true],
      ['ws://127.0.0.1:4100/a', 'http://127.0.0.1:4100', true],
      ['http://127.0.0.1:4101/a', 'http://127.0.0.1:4100', false],
      ['https://cdn.example.com/a', 'https://cloud.example.com', false],
      ['http://cloud.example.com/a', 'https://cloud.example.com', false],
      ['not a url', 'https://cloud.example.com', false],
    ];
    for (const [address, base, expected] of cases) {
      expect(sharesServiceOrigin(address, base), address).toBe(expected);
    }
  });

  it('accepts only tokens a WebSocket subprotocol can carry', () => {
    const cases: [string, boolean][] = [
      ['Abc_123-xyz', true],
      ['abc.def~', true],
      ['abc/def', false],
      ['abc=', false],
      ['a b', false],
      ['', false],
    ];
    for (const [token, fits] of cases) expect(fitsSubprotocol(token), token).toBe(fits);
  });

  it('resolves avatars: absolute http(s) as is, service paths on the base, nothing else', () => {
    const cases: [string | undefined, string | undefined][] = [
      ['HTTPS://img.example.com/a.png', 'HTTPS://img.example.com/a.png'],
      ['/avatars/u1.png', `${BASE}/avatars/u1.png`],
      ['data:image/png;base64,AAAA', undefined],
      ['avatars/u1.png', undefined],
      ['', undefined],
      [undefined, undefined],
    ];
    for (const [image, expected] of cases) expect(resolveAvatar(image, BASE), image).toBe(expected);
  });
});

describe('error texts', () => {
  it('maps each family of statuses to its French text', () => {
    const statuses = [401, 404, 413, 500, 503, 418];
    expect(statuses.map(projectErrorMessage)).toEqual([
      'Session expirée, reconnectez-vous.',
      'Projet cloud introuvable.',
      'Projet trop volumineux pour le cloud.',
      'Service cloud temporairement indisponible. Réessayez.',
      'Service cloud temporairement indisponible. Réessayez.',
      'Erreur serveur (418).',
    ]);
    expect(statuses.map(mediaErrorMessage)).toEqual([
      'Session expirée, reconnectez-vous.',
      'Erreur serveur média (404).',
      'Média trop volumineux pour le cloud.',
      'Service média cloud temporairement indisponible. Réessayez.',
      'Service média cloud temporairement indisponible. Réessayez.',
      'Erreur serveur média (418).',
    ]);
    expect([401, 403, 404, 429, 502, 400].map(shareErrorMessage)).toEqual([
      'Session expirée. Reconnectez-vous.',
      'Accès refusé.',
      'Lien de présentation introuvable.',
      'Trop de tentatives. Réessayez dans un moment.',
      'Le serveur est indisponible. Réessayez plus tard.',
      'Requête invalide.',
    ]);
  });

  it('reads the membership code before the status', () => {
    const cases: [number, unknown, string, string][] = [
      [403, { code: 'NotOwner' }, 'NotOwner', 'Réservé au propriétaire du projet.'],
      [400, { code: 'InviteInvalid' }, 'InviteInvalid', 'Invitation invalide ou expirée.'],
      [403, { code: 'NotEditor' }, 'NotEditor', 'Modification réservée aux éditeurs.'],
      [400, { code: 'Other' }, 'BadRequest', 'Requête invalide.'],
      [401, undefined, 'Unauthorized', 'Session expirée, reconnectez-vous.'],
      [404, null, 'NotFound', 'Introuvable.'],
      [429, {}, 'RateLimited', 'Trop de tentatives. Patientez un instant puis réessayez.'],
      [500, {}, 'ServerError', 'Service temporairement indisponible. Réessayez.'],
      [409, {}, 'Unknown', 'Erreur serveur (409).'],
    ];
    for (const [status, body, code, message] of cases) {
      const error = membershipError(status, body);
      expect([error.code, error.message], `${status} ${JSON.stringify(body)}`).toEqual([
        code,
        message,
      ]);
    }
  });

  it('words comment and activity failures, eliding "de" before a vowel or h', () => {
    expect(actionErrorMessage('offline', 'send-comment')).toBe(
      "Hors ligne : impossible d'envoyer le commentaire.",
    );
    expect(actionErrorMessage('http-500', 'restore')).toBe(
      'Impossible de restaurer ce point. Réessayez.',
    );
    expect(actionErrorMessage('no-auth', 'revert')).toBe(
      'Reconnectez-vous pour annuler cette modification.',
    );
    expect(actionErrorMessage('http-403', 'edit-comment')).toBe(
      'Vos droits ne permettent pas de modifier le commentaire.',
    );
    expect(actionErrorMessage('http-413', 'send-comment')).toBe('Contenu trop long.');
    expect(actionErrorMessage('malformed', 'resolve')).toBe(
      "Impossible de changer l'état du fil. Réessayez.",
    );
  });
});

describe('CloudClient', () => {
  it('sends the token read just before the call, JSON in and out', async () => {
    const service = new FakeService().on('POST', '/api/v1/echo', (request) =>
      json(201, { got: request.body }),
    );
    const client = service.client();
    const first = await client.send('/api/v1/echo', { method: 'POST', body: { a: 1 } });
    service.token = 'tok_new';
    await client.send('/api/v1/echo', { method: 'POST', body: { a: 2 } });
    expect(first).toMatchObject({
      kind: 'answer',
      answer: { status: 201, json: { got: { a: 1 } } },
    });
    expect(service.sent.map((r) => r.headers.authorization)).toEqual([
      'Bearer tok_abc',
      'Bearer tok_new',
    ]);
    expect(service.sent[0].headers['content-type']).toBe('application/json');
  });

  it('tells a missing token, a transport failure and a non-JSON body apart', async () => {
    const service = new FakeService()
      .on('GET', '/down', () => 'offline')
      .on('GET', '/html', () => new Response('<html>oops</html>', { status: 502 }));
    const client = service.client();
    expect(await client.send('/down')).toMatchObject({ kind: 'offline' });
    expect(await client.send('/html')).toMatchObject({
      kind: 'answer',
      answer: { status: 502, json: undefined },
    });
    service.token = null;
    expect(await client.send('/html')).toEqual({ kind: 'no-token' });
    expect(service.sent).toHaveLength(2);
    await expect(client.answer('/html')).rejects.toBeInstanceOf(CloudOfflineError);
    service.token = 'x';
    service.tokenFails = true;
    expect(await client.send('/html', { auth: 'lenient' })).toEqual({ kind: 'no-token' });
    await expect(client.send('/html', { auth: 'strict' })).rejects.toThrow('coffre illisible');
  });

  it('sends no bearer when asked, and reports a cancelled call', async () => {
    const service = new FakeService().on('POST', '/open', () => json(200, {}));
    const client = service.client();
    service.token = null;
    await client.send('/open', { method: 'POST', auth: 'none', body: {} });
    expect(service.sent[0].headers.authorization).toBeUndefined();
    const controller = new AbortController();
    controller.abort();
    await expect(client.send('/open', { auth: 'none', signal: controller.signal })).rejects.toThrow(
      CANCELLED,
    );
  });
});

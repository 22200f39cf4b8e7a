import { describe, expect, it } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { CloudHttpError, CloudOfflineError, CloudVersionConflictError } from './errors';
import {
  MULTILINGUAL_MESSAGE,
  MultilingualGuard,
  prepareDocument,
  privateFingerprint,
  relocateMemberMedia,
} from './prepare';
import { CloudProjectsApi, normalizeSummary } from './projects-api';
import { FakeService, json } from './test-cloud';

function project(extra: (p: ZezeraProject) => ZezeraProject = (p) => p): ZezeraProject {
  const base = createProject({ name: 'Épisode 1', duration: 60, newId: () => 'p-1' });
  return extra({
    ...base,
    metadata: {
      ...base.metadata,
      lastSavePath: '/home/u/ep1.zezera',
      appDataPath: '/data/p-1.zezera',
    },
    video: { ...base.video, proxy: { path: '/cache/proxy' } } as unknown as ZezeraProject['video'],
    dubbing: { takes: [] } as unknown as ZezeraProject['dubbing'],
  });
}

describe('the prepared document', () => {
  it('leaves out takes, local paths and the proxy, and keeps the rest', () => {
    const prepared = JSON.parse(JSON.stringify(prepareDocument(project())));
    expect(prepared.dubbing).toBeUndefined();
    expect(prepared.metadata).not.toHaveProperty('lastSavePath');
    expect(prepared.metadata).not.toHaveProperty('appDataPath');
    expect(prepared.metadata).not.toHaveProperty('status');
    expect(prepared.video).not.toHaveProperty('proxy');
    expect(prepared.metadata.name).toBe('Épisode 1');
    expect(prepared.metadata.createdAt).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(prepared.timeline.tracks).toHaveLength(2);
  });

  it('reduces the export file name to its last component', () => {
    const cases: [string, string | undefined][] = [
      ['/home/u/exports/final.mp4', 'final.mp4'],
      ['C:\\Users\\u\\  final.mp4 ', 'final.mp4'],
      ['/home/u/..', undefined],
      ['/home/u/', undefined],
      ['plain.mp4', 'plain.mp4'],
    ];
    for (const [outputFilename, expected] of cases) {
      const prepared = prepareDocument(
        project((p) => ({ ...p, export: { ...p.export, outputFilename } })),
      ) as { export: { outputFilename?: string } };
      expect(prepared.export.outputFilename, outputFilename).toBe(expected);
    }
  });

  it('fingerprints only the private fields', () => {
    const base = project();
    const print = (p: ZezeraProject) => privateFingerprint(prepareDocument(p));
    const renamed = { ...base, metadata: { ...base.metadata, name: 'Autre' } };
    const zoomed = { ...base, timeline: { ...base.timeline, zoom: 4 } };
    const exported = { ...base, export: { ...base.export, outputFilename: 'x.mp4' } };
    expect(print(renamed)).toBe(print(base));
    expect(print(zoomed)).toBe(print(base));
    expect(print(exported)).not.toBe(print(base));
  });

  it('refuses a project that is or once was multilingual, for the page life', () => {
    const guard = new MultilingualGuard();
    const plain = project();
    expect(() => guard.check(plain)).not.toThrow();
    const withAdaptation = { ...plain, adaptation: {} } as ZezeraProject;
    expect(() => guard.check(withAdaptation)).toThrow(MULTILINGUAL_MESSAGE);
    expect(() => guard.check(plain)).toThrow(MULTILINGUAL_MESSAGE);
    const v3 = project((p) => ({ ...p, metadata: { ...p.metadata, id: 'p-3', version: '3.0.0' } }));
    expect(() => guard.check(v3)).toThrow(
      expect.objectContaining({ code: 'UNSUPPORTED_CAPABILITY' }),
    );
  });

  it("moves the owner's media paths under this machine's stems folder for a member", () => {
    const document = {
      audio: {
        stems: [
          { id: 's1', filePath: 'C:\\Owner\\stems\\voix.wav' },
          { id: 's2', filePath: '/owner/stems/..' },
        ],
        sources: [
          { id: 'a', kind: 'imported', filePath: '/owner/music.wav' },
          { id: 'b', kind: 'video-embedded' },
          { id: 'c', kind: 'imported', filePath: '/owner/.' },
        ],
      },
    };
    const moved = relocateMemberMedia(document, '/home/me/.local/share/app', 'p-1') as any;
    expect(moved.audio.stems.map((s: any) => s.filePath)).toEqual([
      '/home/me/.local/share/app/media/stems/p-1/voix.wav',
      '',
    ]);
    expect(moved.audio.sources).toEqual([
      {
        id: 'a',
        kind: 'imported',
        filePath: '/home/me/.local/share/app/media/stems/p-1/music.wav',
      },
      { id: 'b', kind: 'video-embedded' },
      { id: 'c', kind: 'imported' },
    ]);
    const windows = relocateMemberMedia(document, 'C:\\Users\\me\\AppData', 'p-1') as any;
    expect(windows.audio.stems[0].filePath).toBe(
      'C:\\Users\\me\\AppData\\media\\stems\\p-1\\voix.wav',
    );
    const unsafe = relocateMemberMedia(document, '/data', '../p') as any;
    expect(unsafe.audio.stems.map((s: any) => s.filePath)).toEqual(['', '']);
  });
});

describe('CloudProjectsApi', () => {
  it('normalises summaries and refuses one without id', () => {
    expect(normalizeSummary({ id: 'a', role: 'admin', version: 'x' })).toEqual({
      id: 'a',
      name: 'Projet',
      version: 0,
      updatedAt: '',
      ownerId: '',
      role: 'owner',
    });
    expect(normalizeSummary({ id: 'b', role: 'viewer', version: 3, name: 'N' })).toMatchObject({
      role: 'viewer',
      version: 3,
      name: 'N',
    });
    expect(() => normalizeSummary({ name: 'x' })).toThrow(
      'Résumé projet cloud invalide (id manquant).',
    );
  });

  it('lists, and refuses a list without its array', async () => {
    const service = new FakeService().on('GET', '/api/v1/projects', () => json(200, { items: [] }));
    const api = new CloudProjectsApi(service.client());
    await expect(api.list()).rejects.toThrow('Réponse serveur invalide (liste de projets).');
    service.on('GET', '/api/v1/projects', () => json(200, { projects: [{ id: 'a' }] }));
    expect((await api.list()).map((s) => s.id)).toEqual(['a']);
  });

  it('saves with If-Match and reads conflicts with or without the server version', async () => {
    const service = new FakeService();
    const api = new CloudProjectsApi(service.client());
    const cases: [() => Response, unknown][] = [
      [() => json(409, { detail: { serverVersion: 9 } }), new CloudVersionConflictError(9)],
      [() => json(409, { detail: {} }), new CloudVersionConflictError(4)],
      [() => new Response('conflit', { status: 409 }), new CloudVersionConflictError(4)],
      [() => json(413, {}), new CloudHttpError(413, 'Projet trop volumineux pour le cloud.')],
      [() => json(401, {}), new CloudHttpError(401, 'Session expirée, reconnectez-vous.')],
    ];
    for (const [answer, expected] of cases) {
      service.on('PUT', '/api/v1/projects/a%2Fb', answer);
      const error = await api.save('a/b', { x: 1 }, 'Nom', 4).catch((e) => e);
      expect(error).toEqual(expected);
      expect(error.serverVersion ?? error.status).toBe(
        (expected as any).serverVersion ?? (expected as any).status,
      );
    }
    expect(service.sent.at(-1)).toMatchObject({
      path: '/api/v1/projects/a%2Fb',
      headers: { 'if-match': '4' },
      body: { document: { x: 1 }, name: 'Nom' },
    });
    service.on('PUT', '/api/v1/projects/a%2Fb', () => json(200, {}));
    const saved = await api.save('a/b', {}, 'Nom', 4);
    expect(saved.version).toBe(5);
    expect(Number.isNaN(Date.parse(saved.updatedAt))).toBe(false);
    service.token = null;
    await expect(api.save('a/b', {}, 'Nom', 4)).rejects.toBeInstanceOf(CloudOfflineError);
  });

  it('counts a project already gone as deleted or left', async () => {
    const service = new FakeService()
      .on('DELETE', '/api/v1/projects/a', () => json(404))
      .on('DELETE', '/api/v1/projects/a/members/me', () => json(404))
      .on('DELETE', '/api/v1/projects/b', () => json(500));
    const api = new CloudProjectsApi(service.client());
    await expect(api.delete('a')).resolves.toBeUndefined();
    await expect(api.leave('a')).resolves.toBeUndefined();
    await expect(api.delete('b')).rejects.toThrow(
      'Service cloud temporairement indisponible. Réessayez.',
    );
  });
});

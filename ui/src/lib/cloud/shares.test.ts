import { describe, expect, it } from 'vitest';
import { createProject, type Loop, type ZezeraProject } from '$lib/document';
import {
  chosenScope,
  exportedScope,
  loopChoices,
  scopeRender,
  parseScope,
  PublicationJob,
  SHARE_TEXTS,
  SharesApi,
  sameScope,
  scopeLabel,
  type Share,
} from './shares.svelte';
import { FakeService, json } from './test-cloud';

function project(): ZezeraProject {
  const base = createProject({ name: 'Épisode 3', duration: 120, newId: () => 'p-3' });
  const loop = (id: string, autoNumber: number, label: string) =>
    ({
      id,
      autoNumber,
      label,
      startTime: 0,
      endTime: 5,
      startTC: '',
      endTC: '',
      roleIds: [],
    }) as unknown as Loop;
  return { ...base, loops: [loop('l1', 1, '  Scène du bar '), loop('l2', 2, '')] };
}

describe('share scopes', () => {
  it('reads anything invalid as the whole band', () => {
    const cases: [unknown, string][] = [
      [{ kind: 'loop', loopId: 'l1' }, 'loop'],
      [{ kind: 'loop', loopId: '' }, 'whole'],
      [{ kind: 'range', startSec: 1, endSec: 2 }, 'range'],
      [{ kind: 'range', startSec: -1, endSec: 2 }, 'whole'],
      [{ kind: 'range', startSec: 3, endSec: 3 }, 'whole'],
      [{ kind: 'range', startSec: 1, endSec: Infinity }, 'whole'],
      [null, 'whole'],
    ];
    for (const [raw, kind] of cases) expect(parseScope(raw).kind, JSON.stringify(raw)).toBe(kind);
  });

  it('labels scopes, and a deleted loop by its stored label', () => {
    const p = project();
    expect(scopeLabel({ kind: 'whole' }, p)).toBe('Bande entière');
    expect(scopeLabel({ kind: 'loop', loopId: 'l1' }, p)).toBe('Boucle : Scène du bar');
    expect(scopeLabel({ kind: 'loop', loopId: 'l2' }, p)).toBe('Boucle 2');
    expect(scopeLabel({ kind: 'loop', loopId: 'gone' }, p, 'Boucle : Ancienne')).toBe(
      'Boucle : Ancienne',
    );
    expect(scopeLabel({ kind: 'loop', loopId: 'gone' }, p)).toBe('Boucle supprimée');
    expect(scopeLabel({ kind: 'range', startSec: 61, endSec: 62.4 }, p)).toBe(
      'Plage 00:01:01:00 - 00:01:02:10',
    );
  });

  it('compares ranges within a hundredth of a second', () => {
    expect(
      sameScope(
        { kind: 'range', startSec: 1, endSec: 2 },
        { kind: 'range', startSec: 1.005, endSec: 1.995 },
      ),
    ).toBe(true);
    expect(
      sameScope(
        { kind: 'range', startSec: 1, endSec: 2 },
        { kind: 'range', startSec: 1.02, endSec: 2 },
      ),
    ).toBe(false);
    expect(sameScope({ kind: 'loop', loopId: 'a' }, { kind: 'loop', loopId: 'b' })).toBe(false);
    expect(sameScope({ kind: 'whole' }, { kind: 'whole' })).toBe(true);
  });

  it('publishes a video exported from 0.03 s to the end minus 0.02 s as the whole band', () => {
    const p = project();
    const duration = p.timeline.totalDuration;
    expect(exportedScope(p, { inPoint: 0.03, outPoint: duration - 0.02 })).toEqual({
      kind: 'whole',
    });
    expect(exportedScope(p, { inPoint: 10, outPoint: 20 })).toEqual({
      kind: 'range',
      startSec: 10,
      endSec: 20,
    });
    expect(exportedScope(p, { loopId: 'l1' })).toEqual({ kind: 'loop', loopId: 'l1' });
    expect(exportedScope(p, { loopId: 'gone' })).toEqual({ kind: 'whole' });
  });
});

describe('SharesApi', () => {
  it("keeps the project's shares from either answer shape, and maps failures", async () => {
    const share = (id: string, projectId: string) => ({
      id,
      projectId,
      token: 't',
      url: `https://x/s/${id}`,
      scope: { kind: 'whole' },
    });
    const service = new FakeService().on('GET', '/api/v1/shares', () =>
      json(200, { shares: [share('a', 'p-3'), share('b', 'other')] }),
    );
    const api = new SharesApi(service.client());
    expect((await api.list('p-3')).map((s) => s.id)).toEqual(['a']);
    service.on('GET', '/api/v1/shares', () => json(200, [share('c', 'p-3')]));
    expect((await api.list('p-3')).map((s) => s.id)).toEqual(['c']);
    for (const [status, message] of [
      [403, 'Accès refusé.'],
      [404, 'Lien de présentation introuvable.'],
      [503, 'Le serveur est indisponible. Réessayez plus tard.'],
    ] as const) {
      service.on('DELETE', '/api/v1/shares/a%2Fb', () => json(status, {}));
      await expect(api.remove('a/b')).rejects.toThrow(message);
    }
    service.on('DELETE', '/api/v1/shares/a', () => new Response(null, { status: 204 }));
    await expect(api.remove('a')).resolves.toBeUndefined();
    // Without an answer nothing is said of the request: the caller's failure text is shown.
    service.on('DELETE', '/api/v1/shares/a', () => 'offline');
    await expect(api.remove('a')).rejects.toThrow(/^$/);
    service.token = null;
    await expect(api.list('p-3')).rejects.toThrow('Session expirée. Reconnectez-vous.');
  });
});

describe('PublicationJob', () => {
  function setUp(exportRunning = false) {
    const service = new FakeService().on('POST', '/api/v1/shares', (request) =>
      json(201, {
        id: 'new',
        projectId: 'p-3',
        token: 'tk',
        url: 'https://x/s/tk',
        ...(request.body as object),
      }),
    );
    const uploads: [string, string, string | null, string][] = [];
    const renders: unknown[] = [];
    const cleaned: string[] = [];
    const render = {
      video: '/tmp/velmiran-share-p-3-1/episode-3-plage.mp4' as string | null,
      during: (() => {}) as () => void,
    };
    const job = new PublicationJob({
      api: new SharesApi(service.client()),
      exportRunning: () => exportRunning,
      poster: async () => '/tmp/poster.jpg',
      upload: async (share, video, poster, title) =>
        void uploads.push([share.id, video, poster, title]),
      render: async (_project, settings, progress, cancelled) => {
        renders.push(settings);
        progress(0.5);
        render.during();
        if (cancelled()) return { videoPath: null, folder: '/tmp/velmiran-share-p-3-1' };
        return { videoPath: render.video, folder: '/tmp/velmiran-share-p-3-1' };
      },
      cleanup: async (folder) => void cleaned.push(folder),
      duration: () => 120,
    });
    return { service, uploads, job, renders, cleaned, render };
  }

  it('creates the link, uploads the video and poster, and ends with its address', async () => {
    const { job, uploads, service } = setUp();
    const share = await job.publish({
      project: project(),
      videoPath: '/v.mp4',
      scope: { kind: 'loop', loopId: 'l1' },
      password: 'secret',
    });
    expect(share.url).toBe('https://x/s/tk');
    expect([job.phase, job.url, job.completed]).toEqual(['done', 'https://x/s/tk', 1]);
    job.reset();
    expect([job.phase, job.error]).toEqual(['idle', null]);
    expect(service.sent[0].body).toEqual({
      projectId: 'p-3',
      password: 'secret',
      scope: { kind: 'loop', loopId: 'l1' },
      label: 'Boucle : Scène du bar',
    });
    expect(uploads).toEqual([
      ['new', '/v.mp4', '/tmp/poster.jpg', 'Épisode 3 · Boucle : Scène du bar'],
    ]);
  });

  it('republishes on the same link without creating one', async () => {
    const { job, uploads, service } = setUp();
    const existing = { id: 'old', url: 'https://x/s/old' } as Share;
    await job.publish({
      project: project(),
      videoPath: '/v.mp4',
      scope: { kind: 'whole' },
      existing,
    });
    expect(service.sent).toHaveLength(0);
    expect(uploads[0].slice(0, 1).concat(uploads[0][3])).toEqual(['old', 'Épisode 3']);
  });

  it('refuses while an export runs, for a deleted loop, and reports a failed upload', async () => {
    await expect(
      setUp(true).job.publish({ project: project(), videoPath: '/v', scope: { kind: 'whole' } }),
    ).rejects.toThrow(SHARE_TEXTS.exportRunning);
    const { job } = setUp();
    await expect(
      job.publish({ project: project(), videoPath: '/v', scope: { kind: 'loop', loopId: 'gone' } }),
    ).rejects.toThrow(SHARE_TEXTS.loopGone);
    const failing = new PublicationJob({
      api: new SharesApi(new FakeService().client()),
      exportRunning: () => false,
      poster: async () => null,
      upload: async () => {
        throw new Error('Envoi refusé');
      },
      render: async () => ({ videoPath: null, folder: '' }),
      cleanup: async () => {},
      duration: () => 120,
    });
    await expect(
      failing.publish({
        project: project(),
        videoPath: '/v',
        scope: { kind: 'whole' },
        existing: { id: 'x' } as Share,
      }),
    ).rejects.toThrow('Envoi refusé');
    expect([failing.phase, failing.error, failing.busy]).toEqual(['error', 'Envoi refusé', false]);
  });

  it('renders a scope without a video at hand, clamped to the duration, and removes its folder', async () => {
    const { job, uploads, renders, cleaned, service } = setUp();
    const progress: number[] = [];
    const share = await job.publish({
      project: project(),
      scope: { kind: 'range', startSec: 100, endSec: 150 },
    });
    progress.push(job.progress);
    expect(renders).toEqual([
      { exportMode: 'range', selectedLoopIds: [], inPoint: 100, outPoint: 120 },
    ]);
    expect(service.sent[0].body).toMatchObject({ label: 'Plage 00:01:40:00 - 00:02:30:00' });
    expect(uploads).toEqual([
      [
        share.id,
        '/tmp/velmiran-share-p-3-1/episode-3-plage.mp4',
        '/tmp/poster.jpg',
        'Épisode 3 · Plage 00:01:40:00 - 00:02:30:00',
      ],
    ]);
    expect(cleaned).toEqual(['/tmp/velmiran-share-p-3-1']);
    expect(progress).toEqual([1]);
  });

  it('fails a render that produced nothing, and a cancelled one, cleaning up each time', async () => {
    const empty = setUp();
    empty.render.video = null;
    await expect(
      empty.job.publish({ project: project(), scope: { kind: 'loop', loopId: 'l2' } }),
    ).rejects.toThrow(SHARE_TEXTS.noVideo);
    expect(empty.renders).toEqual([
      { exportMode: 'loops', selectedLoopIds: ['l2'], inPoint: null, outPoint: null },
    ]);
    expect([empty.cleaned, empty.service.sent]).toEqual([['/tmp/velmiran-share-p-3-1'], []]);

    const cancelled = setUp();
    cancelled.render.during = () => {
      expect([cancelled.job.phase, cancelled.job.progress]).toEqual(['export', 0.5]);
      cancelled.job.cancel();
    };
    await expect(
      cancelled.job.publish({ project: project(), scope: { kind: 'whole' } }),
    ).rejects.toThrow(SHARE_TEXTS.cancelled);
    expect([cancelled.job.phase, cancelled.job.busy]).toEqual(['error', false]);
    expect(cancelled.cleaned).toEqual(['/tmp/velmiran-share-p-3-1']);
    expect(cancelled.uploads).toEqual([]);
  });
});

describe("the dialog's scope choice", () => {
  it.each<[string, Parameters<typeof chosenScope>[1], unknown]>([
    ['the whole band', { kind: 'whole', loopId: '', start: '', end: '' }, { kind: 'whole' }],
    ['a loop', { kind: 'loop', loopId: 'l2', start: '', end: '' }, { kind: 'loop', loopId: 'l2' }],
    ['no loop chosen yet', { kind: 'loop', loopId: '', start: '', end: '' }, null],
    [
      'a range',
      { kind: 'range', loopId: '', start: '00:00:10:00', end: ' 00:00:12:12 ' },
      { kind: 'range', startSec: 10, endSec: 12.48 },
    ],
    [
      'an end before the start',
      { kind: 'range', loopId: '', start: '00:00:10:00', end: '00:00:09:00' },
      null,
    ],
    ['an unreadable end', { kind: 'range', loopId: '', start: '00:00:10:00', end: '12 s' }, null],
  ])('%s', (_why, choice, scope) => {
    expect(chosenScope(project(), choice)).toEqual(scope);
  });

  it('lists the loops matching a search, ignoring case and accents', () => {
    expect(loopChoices(project(), '').map((loop) => loop.label)).toEqual([
      'Boucle : Scène du bar',
      'Boucle 2',
    ]);
    expect(loopChoices(project(), 'SCENE').map((loop) => loop.id)).toEqual(['l1']);
  });

  it('renders a deleted loop nowhere', () => {
    expect(() => scopeRender(project(), { kind: 'loop', loopId: 'gone' }, 120)).toThrow(
      SHARE_TEXTS.loopGone,
    );
    expect(scopeRender(project(), { kind: 'range', startSec: -1, endSec: 5 }, 120)).toMatchObject({
      inPoint: 0,
      outPoint: 5,
    });
  });
});

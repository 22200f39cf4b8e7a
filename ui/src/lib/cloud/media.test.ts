import { describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import {
  bundleUrl,
  CloudMedia,
  CloudMediaApi,
  cloudMediaStatusItem,
  fetchCloudStemRenditions,
  GENERATION_EXPIRED,
  isMediaKey,
  mergeOwnerMedia,
  parseMediaStatus,
  playbackMode,
  resolveCloudMediaForPlayback,
  resolveCloudVideoStreamForAnalysis,
  analysisPicture,
  ShareMediaWatch,
  stemIdsOf,
  type MediaStatus,
  type PlaybackPorts,
  type KickPorts,
} from './media.svelte';
import { BASE, FakeService, json } from './test-cloud';

describe('cloud media bundle', () => {
  it('reads the status, keys and addresses as the service gives them', () => {
    expect(parseMediaStatus({ status: 'weird' })).toEqual({ status: 'none' });
    expect(parseMediaStatus({ status: 'ready', shareMediaKey: 'k1', streamBaseUrl: '' })).toEqual({
      status: 'ready',
      shareMediaKey: 'k1',
    });
    expect(['abc_DEF-1', 'a/b', '', 'x'.repeat(161), '..'].map(isMediaKey)).toEqual([
      true,
      false,
      false,
      false,
      false,
    ]);
    expect(bundleUrl('https://cdn.example.com/', 'p 1', 'k1', 'master.m3u8')).toBe(
      'https://cdn.example.com/api/v1/projects/p%201/media/proxy/k1/master.m3u8',
    );
    expect(bundleUrl(BASE, 'p', '', 'output_video.m3u8')).toBe(
      `${BASE}/api/v1/projects/p/media/proxy/output_video.m3u8`,
    );
    const master =
      '#EXTM3U\nA,URI="output_stem_voc-1.m3u8"\nB,URI="output_stem_M_E.m3u8"\noutput_emb_0.m3u8\n';
    expect([...stemIdsOf(master)]).toEqual(['voc-1', 'M_E']);
  });

  it('sends the token for the master playlist only to the service origin, never for a bad key', async () => {
    const service = new FakeService().on('GET', /master\.m3u8$/, () => new Response('#EXTM3U'));
    const api = new CloudMediaApi(service.client());
    await api.master({ status: 'ready', shareMediaKey: 'k1' }, 'p');
    await api
      .master(
        { status: 'ready', shareMediaKey: 'k1', streamBaseUrl: 'https://cdn.example.com' },
        'p',
      )
      .catch(() => {});
    expect(service.sent.map((r) => [r.url.startsWith(BASE), r.headers.authorization])).toEqual([
      [true, 'Bearer tok_abc'],
      [false, undefined],
    ]);
    await expect(api.master({ status: 'ready', shareMediaKey: 'a/b' }, 'p')).rejects.toThrow();
    expect(service.sent).toHaveLength(2);
  });

  it('tells the stems a ready bundle holds, and nothing when it has none or cannot be read', async () => {
    const master = '#EXTM3U\nA,URI="output_stem_voc-1.m3u8"\noutput_emb_0.m3u8\n';
    const cases: [string, MediaStatus | Error, string | Error, string[] | null, boolean][] = [
      ['ready', { status: 'ready', shareMediaKey: 'k1' }, master, ['voc-1'], false],
      ['preparing', { status: 'preparing', shareMediaKey: 'k1' }, master, null, false],
      ['bad key', { status: 'ready', shareMediaKey: 'a/b' }, master, null, false],
      ['status fails', new Error('hors ligne'), master, null, true],
      ['master fails', { status: 'ready', shareMediaKey: 'k1' }, new Error('404'), null, true],
    ];
    for (const [name, status, playlist, stems, logged] of cases) {
      const log = { warn: vi.fn() };
      const api = {
        status: async () => {
          if (status instanceof Error) throw status;
          return status;
        },
        master: vi.fn(async (given: MediaStatus) => {
          if (!isMediaKey(given.shareMediaKey)) throw new Error('clé média invalide');
          if (playlist instanceof Error) throw playlist;
          return playlist;
        }),
      };
      const found = await fetchCloudStemRenditions('p', api, log);
      expect(found && { bundle: found.bundle, stems: [...found.stemIds] }, name).toEqual(
        stems && { bundle: 'k1', stems },
      );
      expect(
        log.warn.mock.calls.map((call) => call[0]),
        name,
      ).toEqual(logged ? ['[cloud-media] pistes séparées en ligne indisponibles :'] : []);
      if (name === 'bad key') expect(api.master).not.toHaveBeenCalled();
    }
  });

  it('reads HEAD answers as present, absent or unknown', async () => {
    const service = new FakeService()
      .on('HEAD', '/api/v1/projects/p/media/thumbnail', () => new Response(null, { status: 200 }))
      .on(
        'HEAD',
        '/api/v1/projects/p/media/waveform',
        (r) => new Response(null, { status: r.path.includes('kind=voice') ? 503 : 404 }),
      );
    const api = new CloudMediaApi(service.client());
    expect([
      await api.exists('p', 'thumbnail'),
      await api.exists('p', 'waveform'),
      await api.exists('p', 'voice-waveform'),
    ]).toEqual([true, false, null]);
  });

  it('chooses between local files and the stream', () => {
    const cases: [Parameters<typeof playbackMode>, string][] = [
      [['original', '/v.mp4', 'none'], 'local'],
      [['original', null, 'ready'], 'stream'],
      [['original', null, 'preparing'], 'preparing'],
      [['original', null, 'failed'], 'unavailable'],
      [['other', '/v.mp4', 'ready'], 'stream'],
      [['other', '/v.mp4', 'none'], 'local'],
    ];
    for (const [args, mode] of cases) expect(playbackMode(...args), args.join()).toBe(mode);
  });
});

describe('resolveCloudMediaForPlayback', () => {
  const clip = (path: string, clipped = false) => {
    const project = withVideo('p1');
    return {
      ...project,
      video: {
        ...project.video,
        source: { ...project.video.source!, path, ...(clipped ? { clip: { start: 1 } } : {}) },
      },
    };
  };
  const ports = (
    files: string[],
    row: { isCloud: boolean; owned: boolean } | null,
    status: () => Promise<MediaStatus>,
  ) => {
    const warn = vi.fn();
    const asked: string[] = [];
    const p: PlaybackPorts = {
      api: { status: () => (asked.push('status'), status()) },
      row: async () => row ?? Promise.reject(new Error('base illisible')),
      exists: async (path) => files.includes(path),
      // A located original, here only in the cases whose files name it.
      remembered: () => '/mine/original.mov',
      appDataDir: async () => '/data',
      baseUrl: async () => BASE,
      log: { warn },
    };
    return { p, warn, asked };
  };
  const ready = async (): Promise<MediaStatus> => ({ status: 'ready', shareMediaKey: 'k1' });

  it('plays a local original, else the stream, else says why it cannot', async () => {
    const owner = { isCloud: true, owned: true };
    const member = { isCloud: true, owned: false };
    const cases: [
      string,
      ReturnType<typeof clip>,
      string[],
      typeof owner | null,
      typeof ready,
      unknown,
    ][] = [
      [
        'owner with the file',
        clip('/films/f.mp4'),
        ['/films/f.mp4'],
        owner,
        ready,
        ['local', '/films/f.mp4', 0],
      ],
      [
        'unreadable row counts as owned',
        clip('/films/f.mp4'),
        ['/films/f.mp4'],
        null,
        ready,
        ['local', '/films/f.mp4', 0],
      ],
      // A member never plays a file found at the owner's path.
      ['member', clip('/films/f.mp4'), ['/films/f.mp4'], member, ready, ['stream', null, 1]],
      ['owner without the file', clip('/films/f.mp4'), [], owner, ready, ['stream', null, 1]],
      // The file the user located here plays, for a member too, before the owner's path.
      [
        'located original',
        clip('/films/f.mp4'),
        ['/films/f.mp4', '/mine/original.mov'],
        member,
        ready,
        ['local', '/mine/original.mov', 0],
      ],
      [
        'clip copy',
        clip('/films/f.mp4', true),
        ['/data/media/clips/p1/f.mp4'],
        owner,
        ready,
        ['local', '/data/media/clips/p1/f.mp4', 0],
      ],
      [
        'preparing',
        clip('/films/f.mp4'),
        [],
        member,
        async () => ({ status: 'preparing' as const }),
        ['preparing', null, 1],
      ],
      [
        'none online',
        clip('/films/f.mp4'),
        [],
        member,
        async () => ({ status: 'none' as const }),
        ['unavailable', null, 1],
      ],
    ];
    for (const [name, document, files, row, status, expected] of cases) {
      const { p, asked } = ports(files, row, status);
      const found = await resolveCloudMediaForPlayback(document, 'original', p);
      expect([found.mode, found.localPath, asked.length], name).toEqual(expected);
    }
  });

  it('gives the stream base of a ready bundle, and falls back offline when the status fails', async () => {
    const cdn = ports([], { isCloud: true, owned: false }, async () => ({
      status: 'ready',
      shareMediaKey: 'k1',
      streamBaseUrl: 'https://cdn.example.com',
    }));
    expect(await resolveCloudMediaForPlayback(clip('/f.mp4'), 'original', cdn.p)).toEqual({
      mode: 'stream',
      streamBase: 'https://cdn.example.com',
      shareMediaKey: 'k1',
      localPath: null,
    });
    const offline = ports(['/f.mp4'], { isCloud: true, owned: true }, () =>
      Promise.reject(new Error('hors ligne')),
    );
    const found = await resolveCloudMediaForPlayback(clip('/f.mp4'), 'other', offline.p);
    expect([found.mode, found.streamBase]).toEqual(['local', BASE]);
    expect(offline.warn).toHaveBeenCalledWith(
      '[cloud-media] statut média indisponible, repli hors ligne:',
      expect.any(Error),
    );
  });
});

describe('resolveCloudVideoStreamForAnalysis', () => {
  const member = { isCloud: true, owned: false };
  const analysisPorts = (files: string[], status: MediaStatus) => ({
    api: { status: async () => status },
    row: async () => member,
    exists: async (path: string) => files.includes(path),
    appDataDir: async () => '/data',
    baseUrl: async () => BASE,
    token: async () => 'tok',
  });

  it("gives a member the ready bundle's renditions, with the token only on the service's origin", async () => {
    const document = withVideo('p1');
    const own = await resolveCloudVideoStreamForAnalysis(
      document,
      analysisPorts([], { status: 'ready', shareMediaKey: 'k1' }),
    );
    expect(own?.videoUrl).toBe(`${BASE}/api/v1/projects/p1/media/proxy/k1/output_video.m3u8`);
    expect(own?.audioUrl(2)).toBe(`${BASE}/api/v1/projects/p1/media/proxy/k1/output_emb_2.m3u8`);
    expect(own?.bearerToken).toBe('tok');
    const cdn = await resolveCloudVideoStreamForAnalysis(
      document,
      analysisPorts([], {
        status: 'ready',
        shareMediaKey: 'k1',
        streamBaseUrl: 'https://cdn.test',
      }),
    );
    expect([cdn?.videoUrl.startsWith('https://cdn.test/'), cdn?.bearerToken]).toEqual([true, null]);
  });

  it.each<[string, MediaStatus]>([
    ['preparing', { status: 'preparing' }],
    ['without a bundle', { status: 'none' }],
    ['with a key unfit for an address', { status: 'ready', shareMediaKey: 'a/b' }],
  ])('gives nothing while %s', async (_, status) => {
    expect(await resolveCloudVideoStreamForAnalysis(withVideo(), analysisPorts([], status))).toBe(
      null,
    );
  });

  it.each<[string, Partial<PlaybackPorts>, MediaStatus, unknown]>([
    [
      "the owner's file, for the owner",
      { row: async () => ({ isCloud: true, owned: true }), exists: async () => true },
      { status: 'ready', shareMediaKey: 'k1' },
      { videoPath: '/films/f.mp4' },
    ],
    [
      'the file a member located',
      { remembered: () => '/mine/f.mp4', exists: async (path) => path === '/mine/f.mp4' },
      { status: 'ready', shareMediaKey: 'k1' },
      { videoPath: '/mine/f.mp4' },
    ],
    [
      "the bundle's picture with the token, for a member even when the owner's path is here",
      { exists: async () => true },
      { status: 'ready', shareMediaKey: 'k1' },
      {
        videoPath: `${BASE}/api/v1/projects/p1/media/proxy/k1/output_video.m3u8`,
        bearerToken: 'tok',
      },
    ],
    [
      'nothing from a bundle served elsewhere, which the token may not reach',
      {},
      { status: 'ready', shareMediaKey: 'k1', streamBaseUrl: 'https://cdn.test' },
      null,
    ],
    ['nothing while the bundle is prepared', {}, { status: 'preparing' }, null],
  ])('an analysis reads %s', async (_, overrides, status, expected) => {
    const ports = { ...analysisPorts([], status), ...overrides };
    expect(await analysisPicture(withVideo(), ports)).toEqual(expected);
  });
});

describe('mergeOwnerMedia', () => {
  it("takes the owner's media fields and keeps this machine's playback state and text", () => {
    const open = withVideo();
    const here: ZezeraProject = {
      ...open,
      phrases: [{ id: 'mine' } as never],
      video: {
        ...open.video,
        currentTime: 4,
        isPlaying: true,
        volume: 30,
        playbackSpeed: 0.5,
        isMuted: true,
        proxy: { sourceKey: 'k', proxyFilename: 'k/master.m3u8' },
      },
    };
    const owners: ZezeraProject = {
      ...open,
      phrases: [],
      video: {
        ...open.video,
        source: { ...open.video.source!, path: '/films/nouveau.mp4', duration: 12 },
        currentTime: 0,
        isPlaying: false,
        volume: 100,
        playbackSpeed: 1,
        isMuted: false,
        proxy: { sourceKey: 'o', proxyFilename: 'o/master.m3u8' },
      },
      audio: {
        ...open.audio,
        stems: [{ id: 'me', kind: 'instrumental', status: 'ready', filePath: '' } as never],
      },
      timeline: { ...open.timeline, totalDuration: 12, playheadPosition: 9 },
    };
    const merged = mergeOwnerMedia(here, owners);
    expect(merged.video).toMatchObject({
      source: { path: '/films/nouveau.mp4', duration: 12 },
      currentTime: 4,
      isPlaying: true,
      volume: 30,
      playbackSpeed: 0.5,
      isMuted: true,
    });
    expect(merged.video.proxy).toBeUndefined();
    expect(merged.audio.stems.map((s) => s.id)).toEqual(['me']);
    expect([merged.timeline.totalDuration, merged.timeline.playheadPosition]).toEqual([
      12,
      here.timeline.playheadPosition,
    ]);
    expect(merged.phrases).toEqual(here.phrases);
  });
});

describe('ShareMediaWatch', () => {
  it('tells the opening, then a change of the video or of the carried stems, not other edits', () => {
    const watch = new ShareMediaWatch();
    const open = withVideo();
    const stem = (id: string, status: string, filePath = `/stems/${id}.wav`) =>
      ({ id, kind: 'imported', status, filePath, sourceId: 's' }) as never;
    const ready = { ...open, audio: { ...open.audio, stems: [stem('a', 'ready')] } };
    const moved = { ...open.video.source!, path: '/b.mp4' };
    const steps: [string, ZezeraProject, string][] = [
      ['opened', open, 'first'],
      ['a phrase edited', { ...open, phrases: [{ id: 'x' } as never] }, 'same'],
      [
        'a stem still separating',
        { ...open, audio: { ...open.audio, stems: [stem('a', 'processing')] } },
        'same',
      ],
      ['the stem ready', ready, 'changed'],
      ['unchanged', { ...ready }, 'same'],
      ['the stem removed', open, 'changed'],
      ['another video', { ...open, video: { ...open.video, source: moved } }, 'changed'],
    ];
    for (const [step, document, seen] of steps) expect(watch.observe(document), step).toBe(seen);
    expect(watch.observe(withVideo('p2')), 'another project').toBe('first');
    watch.forget('p1');
    expect(watch.observe(open), 'opened again').toBe('first');
  });
});

function withVideo(id = 'p1'): ZezeraProject {
  const base = createProject({ name: 'Film', duration: 10, newId: () => id });
  return { ...base, video: { ...base.video, source: { path: '/films/f.mp4' } as never } };
}

function kickPorts(overrides: Partial<KickPorts> = {}) {
  const calls: string[] = [];
  let finish!: () => void;
  const done = new Promise<void>((resolve) => (finish = resolve));
  const ports: KickPorts = {
    api: { status: async () => ({ status: 'none' }) },
    owned: async () => true,
    generate: async (_doc, onProgress) => {
      calls.push('generate');
      onProgress(40);
      return { shareMediaKey: 'k1', masterPath: '/share/master.m3u8', wasCached: false, done };
    },
    pushPrivateFields: async () => (calls.push('private'), true),
    upload: async (_id, master, key) => void calls.push(`upload ${master} ${key}`),
    afterReady: (_doc, key, uploaded) => calls.push(`ready ${key}${uploaded ? ' sent' : ''}`),
    ...overrides,
  };
  return { ports, calls, finish };
}

describe('kickCloudMedia', () => {
  it('generates, waits for the proxy, pushes the private fields, uploads, then is ready', async () => {
    const { ports, calls, finish } = kickPorts();
    const media = new CloudMedia(ports);
    const run = media.kick(withVideo());
    await vi.waitFor(() =>
      expect(media.progress.p1).toMatchObject({
        status: 'preparing',
        phase: 'generating',
        percent: 40,
      }),
    );
    finish();
    await run;
    expect(calls).toEqual(['generate', 'private', 'upload /share/master.m3u8 k1', 'ready k1 sent']);
    expect(media.progress.p1.status).toBe('ready');
  });

  it('skips the upload when the service already has this bundle, and never uploads for a member', async () => {
    const online = kickPorts({
      api: { status: async () => ({ status: 'ready', shareMediaKey: 'k1' }) },
    });
    await new CloudMedia(online.ports).kick(withVideo());
    expect(online.calls).toEqual(['generate', 'ready k1']);
    const member = kickPorts({ owned: async () => false });
    await new CloudMedia(member.ports).kick(withVideo());
    expect(member.calls).toEqual([]);
  });

  it('fails without progress for 180 s, or when the private fields could not be pushed', async () => {
    vi.useFakeTimers();
    try {
      const stalled = kickPorts();
      const media = new CloudMedia(stalled.ports);
      const run = media.kick(withVideo());
      await vi.advanceTimersByTimeAsync(180_001);
      await run;
      expect(media.progress.p1.status).toBe('failed');
      expect(stalled.calls).toEqual(['generate']);
    } finally {
      vi.useRealTimers();
    }
    const unsynced = kickPorts({
      generate: async () => ({
        shareMediaKey: 'k',
        masterPath: '/m',
        wasCached: true,
        done: Promise.resolve(),
      }),
      pushPrivateFields: async () => false,
    });
    const media = new CloudMedia(unsynced.ports);
    await media.kick(withVideo());
    expect(media.progress.p1.status).toBe('failed');
    expect(GENERATION_EXPIRED).toMatch(/aucune progression/);
  });

  it('pushes the open document as it stands at the upload, and stops when its video changed', async () => {
    const started = withVideo();
    let open: ZezeraProject | null = {
      ...started,
      metadata: { ...started.metadata, author: 'Ana' },
    };
    const pushed: (string | undefined)[] = [];
    const { ports, calls, finish } = kickPorts({
      api: { status: async () => ({ status: 'none', streamBaseUrl: 'https://cdn.test' }) },
      openDocument: () => open,
      pushPrivateFields: async (document) => (pushed.push(document.metadata.author), true),
    });
    finish();
    await new CloudMedia(ports).kick(started);
    expect([pushed, calls.at(-1)]).toEqual([['Ana'], 'ready k1 sent']);

    const other = withVideo();
    open = { ...other, video: { ...other.video, source: { path: '/films/autre.mp4' } as never } };
    const changed = kickPorts({ openDocument: () => open });
    changed.finish();
    const media = new CloudMedia(changed.ports);
    await media.kick(started);
    expect(changed.calls).toEqual(['generate']);
    expect(media.progress.p1.status).toBe('none');
  });

  it('keeps where a bundle already online is served', async () => {
    const { ports } = kickPorts({
      api: {
        status: async () => ({
          status: 'ready',
          shareMediaKey: 'k1',
          streamBaseUrl: 'https://cdn.test',
        }),
      },
    });
    const media = new CloudMedia(ports);
    await media.kick(withVideo());
    expect(media.progress.p1).toMatchObject({ status: 'ready', streamBaseUrl: 'https://cdn.test' });
  });

  it('lets a newer call make the older one stop silently', async () => {
    const { ports, calls, finish } = kickPorts();
    const media = new CloudMedia(ports);
    const first = media.kick(withVideo());
    await vi.waitFor(() => expect(calls).toEqual(['generate']));
    const second = media.kick(withVideo());
    finish();
    await Promise.all([first, second]);
    expect(calls.filter((c) => c.startsWith('upload'))).toHaveLength(1);
  });
});

describe('cloud media status item', () => {
  const chip = (media: Pick<CloudMedia, 'progress'>, projectId: string | null = 'p1') => {
    const item = cloudMediaStatusItem(media, projectId);
    return item && [item.label, item.progress, item.tone, item.active];
  };

  it('follows the open project through generation and upload, and leaves when ready', async () => {
    const seen: unknown[] = [];
    let media!: CloudMedia;
    const { ports, finish } = kickPorts({
      generate: async (_doc, onProgress) => {
        seen.push(chip(media));
        onProgress(40.4);
        seen.push(chip(media), chip(media, 'p2'), chip(media, null));
        finish();
        return { shareMediaKey: 'k1', masterPath: '/m', wasCached: false, done: Promise.resolve() };
      },
      upload: async (_id, _master, _key, onProgress) => {
        onProgress(72.5);
        seen.push(chip(media));
      },
    });
    media = new CloudMedia(ports);
    expect(chip(media), 'never prepared').toBeNull();
    await media.kick(withVideo());
    expect(seen).toEqual([
      ['Génération des médias', 0, 'progress', true],
      ['Génération des médias', 40, 'progress', true],
      null,
      null,
      ['Envoi des médias', 73, 'progress', true],
    ]);
    expect(chip(media), 'ready').toBeNull();
  });

  it('shows the failure of the upload', async () => {
    const { ports } = kickPorts({
      generate: async () => ({
        shareMediaKey: 'k',
        masterPath: '/m',
        wasCached: true,
        done: Promise.resolve(),
      }),
      upload: async () => {
        throw new Error('HTTP 503');
      },
    });
    const media = new CloudMedia(ports);
    await media.kick(withVideo());
    expect(chip(media)).toEqual(['Échec des médias en ligne', null, 'error', false]);
    expect(cloudMediaStatusItem(media, 'p1')?.id).toBe('cloud-media');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ZezeraProject } from '$lib/document/types';
import { band } from '$lib/editor/test-band';
import { PENDING_JOB_KEY, SeparationService, type SeparationPorts } from './separation.svelte';

const BASE = 'http://127.0.0.1:9';

class FakeSocket {
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onclose: ((e: { reason: string }) => void) | null = null;
  closed = false;
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {}
  send(message: object): void {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  close(): void {
    this.closed = true;
  }
}

function world(
  options: {
    failKinds?: string[];
    uploadError?: unknown;
    token?: string | null;
    files?: string[];
    chosen?: string | null;
    stems?: ZezeraProject['audio']['stems'];
    onDownload?: () => void;
    /** What the editor's player takes to play the project as it stands after a change. */
    playbackSettled?: () => Promise<void>;
  } = {},
) {
  let project: ZezeraProject = band({
    change: (p) => ({
      ...p,
      audio: {
        ...p.audio,
        sources: [
          {
            id: 'video',
            kind: 'video-embedded',
            name: 'f',
            channels: 2,
            sampleRate: 48000,
            duration: 60,
          },
        ],
        stems: options.stems ?? [],
      },
      video: {
        ...p.video,
        source: {
          path: '/films/f.mkv',
          filename: 'f.mkv',
          duration: 60,
          fps: 25,
          dimensions: { width: 160, height: 90 },
        },
        videoInfo: {
          container: 'matroska',
          videoCodec: 'h264',
          durationSec: 60,
          width: 160,
          height: 90,
          fps: 25,
          hdr: false,
          audioTracks: [
            {
              audioIndex: 0,
              codec: 'ac3',
              language: 'fra',
              channels: 6,
              channelLayout: '5.1(side)',
              default: true,
              title: '',
            },
          ],
          subtitleTracks: [],
        },
      },
    }),
  });
  const notices: string[] = [];
  const sockets: FakeSocket[] = [];
  const calls: [string, Record<string, unknown>][] = [];
  const storage = new Map<string, string>();
  const files = new Set<string>([...(options.files ?? []), '/films/f.mkv']);
  let ids = 0;
  const ports: SeparationPorts = {
    invoke: async <T>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      switch (command) {
        case 'extract_audio_for_separation':
          return { path: '/cache/separation/a.wav', duration_seconds: 59.6, bytes: 10 } as T;
        case 'upload_audio_for_separation':
          if (options.uploadError) throw options.uploadError;
          return { jobId: 'job-1', status: 'queued', wsUrl: 'ws://ignored' } as T;
        case 'local_sep_list_catalog':
          return { models: [{ id: 'm1' }], pipelines: [] } as T;
        case 'local_sep_model_sample_rate':
          return 44100 as T;
        case 'start_local_separation':
          return {
            instrumental: `/stems/${args.stemId}.wav`,
            vocals: `/stems/${args.stemId}-vocals.wav`,
          } as T;
        case 'extract_center_cut_track':
          return { filePath: `/stems/${args.stemId}.wav`, duration: 60 } as T;
        case 'download_separation_stem':
          options.onDownload?.();
          if (options.failKinds?.includes(String(args.stemKind)))
            throw 'download status 404 Not Found: ';
          return `/stems/${args.stemId}.wav` as T;
        default:
          return null as T;
      }
    },
    listen: async () => () => {},
    baseUrl: async () => BASE,
    bearerToken: async () => (options.token === undefined ? 'T0K' : options.token),
    openSocket: (url, protocols) => {
      const socket = new FakeSocket(url, protocols);
      sockets.push(socket);
      return socket;
    },
    getJob: vi.fn(async () => ({ status: 'running', progress: 50 })),
    project: () => project,
    changeProject: (perform) => {
      const next = perform(project);
      if (next) project = next;
      return !!next;
    },
    save: async () => {},
    chooseFile: async () => options.chosen ?? null,
    chooseDestination: async () => null,
    notify: (message) => void notices.push(message),
    exists: async (path) => files.has(path),
    stemsFolderFile: async (projectId, name) => `/data/media/stems/${projectId}/${name}`,
    busyExporting: () => false,
    playbackSettled: options.playbackSettled ?? (async () => {}),
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
    },
    newId: () => `id${++ids}`,
  };
  const service = new SeparationService(ports);
  const start = () =>
    service.startCloudSeparation(project.metadata.id, '/films/f.mp4', 0, 'video', 60);
  return { service, ports, sockets, calls, storage, start, notices, project: () => project };
}

const stems = [
  { kind: 'instrumental', downloadUrl: `${BASE}/api/v1/separations/job-1/stems/instrumental` },
  { kind: 'voice', downloadUrl: 'https://elsewhere.example/api/v1/separations/job-1/stems/voice' },
];

describe('a cloud separation from the page', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('extracts, uploads, follows the channel, downloads both stems and plays the instrumental', async () => {
    const w = world();
    await w.start();
    expect(w.calls.map(([c]) => c)).toEqual([
      'extract_audio_for_separation',
      'upload_audio_for_separation',
      'delete_temp_separation_audio',
    ]);
    expect(JSON.parse(String(w.calls[1][1].payloadJson))).toEqual({
      mode: 'voice_mne',
      audioDurationSeconds: 60,
      clientJobId: 'id1',
    });
    expect(w.storage.get(PENDING_JOB_KEY)).toBe('job-1');
    const socket = w.sockets[0];
    expect(socket.url).toBe('ws://127.0.0.1:9/api/v1/separations/job-1/stream');
    expect(socket.protocols).toEqual(['bearer.T0K']);
    socket.onopen?.({});
    socket.send({ type: 'state', jobId: 'job-1', status: 'running', progress: 40, etaSeconds: 2 });
    expect(w.service.job).toMatchObject({ status: 'running', progress: 40 });
    socket.send({ type: 'done', jobId: 'job-1', stems });
    await vi.runAllTimersAsync();
    const downloads = w.calls.filter(([c]) => c === 'download_separation_stem').map(([, a]) => a);
    expect(downloads).toEqual([
      expect.objectContaining({ stemKind: 'instrumental', bearerToken: 'T0K' }),
      // Brought back to the service's own origin, so the token goes with it.
      expect.objectContaining({
        stemKind: 'voice',
        downloadUrl: `${BASE}/api/v1/separations/job-1/stems/voice`,
        bearerToken: 'T0K',
      }),
    ]);
    expect(w.service.job).toMatchObject({ status: 'done', progress: 100 });
    const audio = w.project().audio;
    expect(audio.stems.map((s) => s.kind)).toEqual(['instrumental', 'voice']);
    expect(audio.activeMix.entries).toEqual([
      { source: { kind: 'stem', stemId: audio.stems[0].id }, gain: 1 },
    ]);
    expect(w.storage.has(PENDING_JOB_KEY)).toBe(false);
    expect(socket.closed).toBe(true);
  });

  it.each([
    [['voice'], 'done', ['instrumental']],
    [['voice', 'instrumental'], 'failed', []],
  ])('stems failing %j: the job ends %s', async (failKinds, status, kinds) => {
    const w = world({ failKinds });
    await w.start();
    w.sockets[0].send({ type: 'done', jobId: 'job-1', stems });
    await vi.runAllTimersAsync();
    expect(w.service.job?.status).toBe(status);
    if (status === 'failed')
      expect(w.service.job?.error).toEqual({
        code: 'download_failed',
        message: 'Téléchargement des stems échoué',
      });
    expect(w.project().audio.stems.map((s) => s.kind)).toEqual(kinds);
  });

  it('reports a refused upload in French and leaves no job nor extracted file', async () => {
    const w = world({ uploadError: { kind: 'Http', status: 401, body: '' } });
    await expect(w.start()).rejects.toThrow('Session expirée, reconnecte-toi.');
    expect(w.service.job).toBeNull();
    expect(w.calls.at(-1)).toEqual([
      'delete_temp_separation_audio',
      { path: '/cache/separation/a.wav' },
    ]);
    const signedOut = world({ token: null });
    await expect(signedOut.start()).rejects.toThrow('Bearer token introuvable');
  });

  it('polls for good when the channel does not open within 5 s', async () => {
    const w = world();
    await w.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.sockets[0].closed).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(w.ports.getJob).toHaveBeenCalledWith(`${BASE}/api/v1/separations/job-1`, 'T0K');
    expect(w.service.job).toMatchObject({ status: 'running', progress: 50 });
    expect(w.sockets).toHaveLength(1);
  });

  it('polls at once when the page may not open the channel', async () => {
    const w = world();
    w.ports.openSocket = () => {
      throw new DOMException('refused by the security policy', 'SecurityError');
    };
    await w.start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(w.ports.getJob).toHaveBeenCalledTimes(1);
    expect(w.service.job).toMatchObject({ status: 'running', progress: 50 });
  });

  it('reconnects a channel closed abnormally after 3 s', async () => {
    const w = world();
    await w.start();
    w.sockets[0].onopen?.({});
    w.sockets[0].onclose?.({ reason: '' });
    await vi.advanceTimersByTimeAsync(2900);
    expect(w.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(w.sockets).toHaveLength(2);
  });

  it('brings the stems of a job that ended while its project was closed once it opens', async () => {
    const w = world();
    const own = w.project().metadata.id;
    const openProject = (id: string) =>
      w.ports.changeProject((doc) => ({ ...doc, metadata: { ...doc.metadata, id } }));
    await w.start();
    openProject('another');
    w.sockets[0].send({ type: 'done', jobId: 'job-1', stems });
    await vi.runAllTimersAsync();
    // Nothing is fetched into a project that is not open; the job waits for it.
    expect(w.calls.some(([c]) => c === 'download_separation_stem')).toBe(false);
    expect(w.service.job?.error).toEqual({
      code: 'integration_failed',
      message: 'Ouvrez le projet concerné pour y ajouter les pistes.',
    });
    w.service.close();
    expect(w.storage.get(PENDING_JOB_KEY)).toBe('job-1');

    openProject(own);
    w.ports.getJob = vi.fn(async () => ({ status: 'done', stems }));
    await w.service.resumePendingCloudJob();
    expect(w.service.job).toMatchObject({ status: 'done', progress: 100 });
    expect(w.project().audio.stems.map((s) => s.kind)).toEqual(['instrumental', 'voice']);
    expect(w.storage.has(PENDING_JOB_KEY)).toBe(false);
  });

  it('deletes the stems fetched for a project closed during their download', async () => {
    let switched = false;
    const w = world({
      onDownload: () => {
        if (switched) return;
        switched = true;
        w.ports.changeProject((doc) => ({ ...doc, metadata: { ...doc.metadata, id: 'another' } }));
      },
    });
    const own = w.project().metadata.id;
    await w.start();
    w.sockets[0].send({ type: 'done', jobId: 'job-1', stems });
    await vi.runAllTimersAsync();
    const fetched = w.calls
      .filter(([c]) => c === 'download_separation_stem')
      .map(([, a]) => a.stemId);
    const deleted = w.calls.filter(([c]) => c === 'delete_stem_file').map(([, a]) => a);
    expect(deleted).toEqual(fetched.map((stemId) => ({ projectId: own, stemId })));
    expect(w.service.job?.error?.code).toBe('integration_failed');
    expect(w.storage.get(PENDING_JOB_KEY)).toBe('job-1');
  });

  it('cancels the job at the service', async () => {
    const w = world();
    await w.start();
    await w.service.cancel();
    expect(w.calls.at(-1)).toEqual([
      'cancel_separation',
      { jobId: 'job-1', bearerToken: 'T0K', baseUrl: BASE },
    ]);
    expect(w.service.job?.status).toBe('canceled');
    w.service.close();
    expect(w.service.job).toBeNull();
  });
});

const separated = (id: string, kind: 'instrumental' | 'voice' | 'center-cut') => ({
  id,
  sourceId: 'video',
  kind,
  filePath: `/stems/${id}.wav`,
  isMuted: false,
  isSolo: false,
  volume: 1,
  status: 'ready',
  ...(kind === 'center-cut' ? { audioIndex: 0 } : {}),
});

describe('launching a separation from the dialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("deletes the earlier stems' files only once the player no longer reads them", async () => {
    let settle = () => {};
    const w = world({
      stems: [separated('oldI', 'instrumental'), separated('oldV', 'voice')],
      playbackSettled: () => new Promise<void>((resolve) => (settle = resolve)),
    });
    const launched = w.service.launchSeparation({ method: 'ai', audioIndex: 0, where: 'cloud' });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.project().audio.stems).toEqual([]);
    expect(w.calls.filter(([c]) => c === 'delete_stem_file')).toEqual([]);
    settle();
    await launched;
    expect(w.calls.filter(([c]) => c === 'delete_stem_file').map(([, a]) => a.stemId)).toEqual([
      'oldI',
      'oldV',
    ]);
  });

  it("removes the source's earlier separated stems first and records the job on the source", async () => {
    const w = world({
      stems: [
        separated('oldI', 'instrumental'),
        separated('oldV', 'voice'),
        separated('cc', 'center-cut'),
      ],
    });
    await w.service.launchSeparation({ method: 'ai', audioIndex: 0, where: 'cloud' });
    await vi.advanceTimersByTimeAsync(0);
    const commands = w.calls.map(([c, a]) => (c === 'delete_stem_file' ? `${c} ${a.stemId}` : c));
    expect(commands.slice(0, 3)).toEqual([
      'delete_stem_file oldI',
      'delete_stem_file oldV',
      'extract_audio_for_separation',
    ]);
    expect(w.project().audio.stems.map((s) => s.id)).toEqual(['cc']);
    const record = () => w.project().audio.jobs.find((j) => j.id === 'job-1');
    expect(record()).toEqual({
      id: 'job-1',
      sourceId: 'video',
      kind: 'voice-separation',
      status: 'pending',
      progress: 5,
    });
    w.sockets[0].send({
      type: 'state',
      jobId: 'job-1',
      status: 'running',
      progress: 65,
      etaSeconds: 3,
    });
    expect(record()).toMatchObject({ status: 'running', progress: 65 });
    w.sockets[0].send({ type: 'done', jobId: 'job-1', stems });
    await vi.runAllTimersAsync();
    expect(record()).toMatchObject({ status: 'done', progress: 100 });
  });

  it('asks for the video when it is not on this computer, and removes nothing', async () => {
    const w = world({ stems: [separated('oldI', 'instrumental')] });
    w.ports.exists = async () => false;
    await expect(
      w.service.launchSeparation({ method: 'ai', audioIndex: 0, where: 'cloud' }),
    ).rejects.toThrow(
      "La vidéo d'origine n'est pas disponible sur cet ordinateur. Localisez-la pour utiliser cette fonction.",
    );
    expect(w.calls).toEqual([]);
    expect(w.project().audio.stems.map((s) => s.id)).toEqual(['oldI']);
  });

  it('leaves no record of a cancelled job', async () => {
    const w = world();
    await w.service.launchSeparation({ method: 'ai', audioIndex: 0, where: 'cloud' });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.project().audio.jobs).toHaveLength(1);
    await w.service.cancel();
    expect(w.project().audio.jobs).toEqual([]);
  });

  it.each([
    ['cloud', [], 'pending'],
    ['local', ['instrumental', 'voice'], 'done'],
  ] as const)(
    'refines a centre cut %s: the cut is made quietly, then the model separates the cut',
    async (where, joined, status) => {
      const w = world({ stems: [separated('oldI', 'instrumental')] });
      await w.service.launchSeparation({
        method: 'center-cut',
        audioIndex: 0,
        assumeLayout: null,
        refine: { where },
      });
      await vi.advanceTimersByTimeAsync(0);
      const [cutCall] = w.calls.filter(([c]) => c === 'extract_center_cut_track');
      const cutId = String(cutCall[1].stemId);
      const [extract] = w.calls.filter(([c]) => c === 'extract_audio_for_separation');
      expect(extract[1]).toMatchObject({ videoPath: `/stems/${cutId}.wav`, audioIndex: 0 });
      expect(w.project().audio.stems.map((s) => s.kind)).toEqual(['center-cut', ...joined]);
      expect(w.notices).not.toContain('Piste sans voix (canal central) ajoutée.');
      const job = where === 'local' ? w.service.local.job : w.service.job;
      expect(job).toMatchObject({ status, sourceId: 'video' });
      expect(w.project().audio.jobs.map((j) => [j.status, j.mode])).toEqual([
        [status, where === 'local' ? 'local' : undefined],
      ]);
    },
  );

  it('a plain centre cut starts no separation', async () => {
    const w = world();
    await w.service.launchSeparation({ method: 'center-cut', audioIndex: 0, assumeLayout: null });
    expect(w.calls.map(([c]) => c)).toEqual(['extract_center_cut_track']);
    expect(w.notices).toEqual(['Piste sans voix (canal central) ajoutée.']);
  });
});

describe('a stem whose file moved', () => {
  const id = world().project().metadata.id;
  const inFolder = `/data/media/stems/${id}/s1.wav`;

  it.each([
    ['is found where it was', ['/old/s1.wav'], null, '/old/s1.wav'],
    ['is found in the stems folder', [inFolder], null, inFolder],
    ['is pointed to by the user', [], '/ailleurs/voix.wav', '/ailleurs/voix.wav'],
    ['stays lost when the user gives none', [], null, null],
  ])('%s', async (_, files, chosen, expected) => {
    const w = world({ files, chosen });
    w.ports.changeProject((doc) => ({
      ...doc,
      audio: {
        ...doc.audio,
        stems: [
          {
            id: 's1',
            sourceId: 'video',
            kind: 'voice',
            filePath: '/old/s1.wav',
            isMuted: false,
            isSolo: false,
            volume: 1,
            status: 'ready',
          },
        ],
      },
    }));
    const stem = w.project().audio.stems[0];
    expect(await w.service.locateStem(stem, 'Voix')).toBe(expected);
    expect(w.project().audio.stems[0].filePath).toBe(expected ?? '/old/s1.wav');
  });
});

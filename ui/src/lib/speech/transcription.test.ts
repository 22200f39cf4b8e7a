import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createProject } from '$lib/document';
import type { CloudOutcome } from '$lib/cloud/client';
import { PENDING_KEY } from './transcription-job';
import { TranscriptionService, type TranscriptionPorts } from './transcription.svelte';

class FakeSocket {
  onmessage: ((event: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  close() {
    this.closed = true;
  }
  send(message: object) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

function answer(status: number, json: unknown): CloudOutcome {
  return { kind: 'answer', answer: { status, ok: status < 300, headers: new Headers(), json } };
}

const project = createProject({ name: 'P', newId: () => 'proj' });

function world(options: { socket?: boolean } = {}) {
  const storage = new Map<string, string>();
  const socket = new FakeSocket();
  const polls: string[] = [];
  let reply: () => CloudOutcome = () => answer(200, { status: 'transcribing', progress: 30 });
  const ports: TranscriptionPorts = {
    invoke: vi.fn(async (command: string) => {
      if (command === 'extract_audio_for_transcription')
        return { path: '/cache/a.m4a', duration_seconds: 42.4 } as never;
      if (command === 'upload_audio_for_transcription') return { jobId: 'job-1' } as never;
      return undefined as never;
    }),
    listen: async () => () => {},
    baseUrl: async () => 'http://cloud',
    bearerToken: async () => 'tok',
    request: vi.fn(async (path: string, init) => {
      polls.push(`${init.method} ${path}`);
      return reply();
    }),
    openStream: async () =>
      options.socket === false
        ? { kind: 'no-token' }
        : { kind: 'open', socket: socket as unknown as WebSocket },
    project: () => project,
    importInto: () => true,
    exists: async (path) => path !== '/gone.mp4',
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
    },
    newId: () => 'client-1',
    now: () => Date.now(),
  };
  const service = new TranscriptionService(ports);
  return {
    service,
    ports,
    socket,
    polls,
    storage,
    setReply: (r: () => CloudOutcome) => (reply = r),
  };
}

async function launched(w: ReturnType<typeof world>, inSeconds: number | null = 120) {
  await w.service.launchTranscription({
    source: { kind: 'embedded', inputPath: '/v.mp4', audioIndex: 1 },
    inSeconds,
    outSeconds: inSeconds === null ? null : inSeconds + 60,
    forcedSourceLang: null,
    projectId: 'proj',
  });
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('TranscriptionService', () => {
  it('launches with the portion, records the pending job and deletes the extracted audio', async () => {
    const w = world();
    await launched(w);
    expect(w.ports.invoke).toHaveBeenCalledWith('extract_audio_for_transcription', {
      inputPath: '/v.mp4',
      audioIndex: 1,
      inSeconds: 120,
      outSeconds: 180,
    });
    expect(w.ports.invoke).toHaveBeenCalledWith('delete_temp_audio', { path: '/cache/a.m4a' });
    expect(JSON.parse(w.storage.get(PENDING_KEY)!)).toMatchObject({
      jobId: 'job-1',
      projectId: 'proj',
      offsetSeconds: 120,
    });
    expect(w.service.currentJob).toMatchObject({ id: 'job-1', status: 'transcribing' });
    await expect(
      w.service.launchTranscription({
        source: { kind: 'embedded', inputPath: '/v.mp4', audioIndex: 0 },
        inSeconds: null,
        outSeconds: null,
        forcedSourceLang: null,
        projectId: 'proj',
      }),
    ).rejects.toThrow('Une transcription est déjà en cours');
  });

  it("extracts an online track with the session's token, without looking for a file here", async () => {
    const w = world();
    await w.service.launchTranscription({
      source: {
        kind: 'embedded',
        inputPath: 'https://cloud.test/b/output_emb_1.m3u8',
        audioIndex: 0,
        online: { bearerToken: 'tok' },
      },
      inSeconds: null,
      outSeconds: null,
      forcedSourceLang: null,
      projectId: 'proj',
    });
    expect(w.service.launchError).toBeNull();
    // A stream the relay cannot read with the session (served elsewhere) is not offered.
    const stream = { videoUrl: 'v', audioUrl: () => 'a', bearerToken: null };
    w.ports.onlineStream = async () => stream;
    expect(await w.service.onlineStream(project)).toBeNull();
    w.ports.onlineStream = async () => ({ ...stream, bearerToken: 'tok' });
    expect(await w.service.onlineStream(project)).toMatchObject({ bearerToken: 'tok' });
    expect(w.ports.invoke).toHaveBeenCalledWith('extract_audio_for_transcription', {
      inputPath: 'https://cloud.test/b/output_emb_1.m3u8',
      audioIndex: 0,
      inSeconds: null,
      outSeconds: null,
      bearerToken: 'tok',
    });
  });

  it('polls every 15 s while the channel holds, every 3 s once it failed', async () => {
    const w = world();
    await launched(w);
    expect(w.polls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(w.polls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(w.polls).toHaveLength(2);
    w.socket.onclose?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.polls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(w.polls).toHaveLength(4);
    expect(w.socket.closed).toBe(true);
  });

  it('keeps the channel’s news over a poll answered after it, and ends on done', async () => {
    const w = world();
    await launched(w);
    let release: (o: CloudOutcome) => void = () => {};
    w.setReply(() => answer(200, { status: 'pending', progress: 5 }));
    (w.ports.request as ReturnType<typeof vi.fn>).mockImplementationOnce(
      () => new Promise<CloudOutcome>((resolve) => (release = resolve)),
    );
    await vi.advanceTimersByTimeAsync(15_000);
    vi.setSystemTime(Date.now() + 10);
    w.socket.send({ type: 'state', jobId: 'job-1', status: 'transcribed', progress: 90 });
    w.socket.send({ type: 'state', jobId: 'other', status: 'failed', progress: 0 });
    release(answer(200, { status: 'pending', progress: 5 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(w.service.currentJob).toMatchObject({ status: 'transcribed', progress: 90 });

    w.socket.send({ type: 'done', jobId: 'job-1', result: { version: 3, words: [] } });
    expect(w.service.currentJob).toMatchObject({ status: 'done', progress: 100 });
    expect(w.socket.closed).toBe(true);
    const count = w.polls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(w.polls).toHaveLength(count);
  });

  it.each([
    [answer(404, {}), 'failed', 'Cette transcription n’est plus disponible', null],
    [
      answer(200, { status: 'failed', errorMessage: 'audio download error' }),
      'failed',
      'Le service n’a pas pu lire l’audio',
      null,
    ],
    [answer(401, {}), 'pending', null, 'Votre session a expiré'],
    [{ kind: 'offline', error: new Error('x') } as CloudOutcome, 'pending', null, 'Le suivi'],
    [
      answer(200, { status: 'done', result: null }),
      'pending',
      null,
      'Résultat de transcription indisponible',
    ],
  ])('a poll answering %j', async (reply, status, error, tracking) => {
    const w = world({ socket: false });
    w.setReply(() => reply);
    await launched(w);
    const job = w.service.currentJob!;
    expect(job.status).toBe(status);
    if (error) expect(job.error?.message.startsWith(error)).toBe(true);
    if (tracking) expect(job.trackingError?.startsWith(tracking)).toBe(true);
    expect(w.storage.has(PENDING_KEY)).toBe(status !== 'failed');
  });

  it('resumes a pending job of the opened project, and drops one the service lost', async () => {
    const w = world({ socket: false });
    w.storage.set(PENDING_KEY, JSON.stringify({ jobId: 'job-7', projectId: 'proj' }));
    await w.service.resumeTranscription('other');
    expect(w.service.currentJob).toBeNull();
    await w.service.resumeTranscription('proj');
    await vi.advanceTimersByTimeAsync(0);
    expect(w.service.currentJob).toMatchObject({ id: 'job-7', status: 'transcribing' });
    expect(w.polls[0]).toBe('GET /api/v1/transcriptions/job-7');

    const lost = world();
    lost.storage.set(PENDING_KEY, JSON.stringify({ jobId: 'job-8', projectId: 'proj' }));
    lost.setReply(() => answer(404, {}));
    await lost.service.resumeTranscription('proj');
    expect(lost.service.currentJob).toBeNull();
    expect(lost.storage.has(PENDING_KEY)).toBe(false);
  });

  it('refuses a video that is not on this computer before extracting', async () => {
    const w = world();
    await w.service.launchTranscription({
      source: { kind: 'embedded', inputPath: '/gone.mp4', audioIndex: 0 },
      inSeconds: null,
      outSeconds: null,
      forcedSourceLang: null,
      projectId: 'proj',
    });
    expect(w.service.launchError?.message).toMatch(/^La vidéo d'origine n'est pas disponible/);
    expect(w.ports.invoke).not.toHaveBeenCalled();
  });

  it('maps a refused launch and clears the launching state', async () => {
    const w = world();
    (w.ports.invoke as ReturnType<typeof vi.fn>).mockImplementation(async (command: string) => {
      if (command === 'extract_audio_for_transcription')
        return { path: '/cache/b.m4a', duration_seconds: 3 };
      if (command === 'upload_audio_for_transcription') throw { kind: 'AudioTooLarge' };
    });
    await launched(w);
    expect(w.service.launchError?.message).toBe('Fichier audio trop volumineux (max 500 Mo).');
    expect(w.service.isLaunching).toBe(false);
    expect(w.ports.invoke).toHaveBeenCalledWith('delete_temp_audio', { path: '/cache/b.m4a' });
    expect(w.storage.has(PENDING_KEY)).toBe(false);
  });

  it('cancels on the service: refused statuses are told, 404 counts as done', async () => {
    const w = world({ socket: false });
    await launched(w);
    w.setReply(() => answer(409, {}));
    expect(await w.service.cancelTranscription('job-1')).toBe('Annulation refusée (409)');
    expect(w.service.currentJob).not.toBeNull();
    w.setReply(() => answer(404, {}));
    expect(await w.service.cancelTranscription('job-1')).toBeNull();
    expect(w.service.currentJob).toBeNull();
    expect(w.storage.has(PENDING_KEY)).toBe(false);
  });
});

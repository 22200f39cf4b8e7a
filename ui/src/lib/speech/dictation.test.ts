import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import type { CloudOutcome } from '$lib/cloud/client';
import { counter, role } from '$lib/editor/test-band';
import { withLivePreview } from './dictation-core';
import {
  DictationService,
  mixWithoutVoice,
  type DictationPlayer,
  type DictationPorts,
  type DictationSocket,
} from './dictation.svelte';

class FakePlayer extends EventTarget implements DictationPlayer {
  paused = true;
  currentTime = 10;
  playbackRate = 1;
  muted = false;
  async play() {
    this.paused = false;
    setTimeout(() => this.dispatchEvent(new Event('playing')), 100);
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
}

class FakeSocket implements DictationSocket {
  binaryType: BinaryType = 'blob';
  readyState = 1;
  onopen = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  sent: (string | ArrayBuffer)[] = [];
  constructor(readonly url: string) {}
  send(data: string | ArrayBuffer) {
    this.sent.push(data);
    if (data === '{"type":"Terminate"}') {
      this.receive({ type: 'Termination' });
    }
  }
  close(code = 1000) {
    if (this.readyState !== 1) return;
    this.readyState = 3;
    this.onclose?.({ code } as CloseEvent);
  }
  receive(message: object) {
    this.onmessage?.({ data: JSON.stringify(message) } as MessageEvent);
  }
  texts() {
    return this.sent
      .filter((d): d is string => typeof d === 'string')
      .map((t) => JSON.parse(t).type);
  }
}

function tokenAnswer(
  status = 200,
  json: unknown = null,
  headers: Record<string, string> = {},
): CloudOutcome {
  return {
    kind: 'answer',
    answer: {
      status,
      ok: status < 300,
      headers: new Headers(headers),
      json: json ?? { token: 'tk', expiresAt: 'x', maxSessionSeconds: 600, wsUrl: 'ws://stt/s' },
    },
  };
}

function world(answers: CloudOutcome[] = [tokenAnswer()]) {
  let doc: ZezeraProject = {
    ...createProject({ name: 'P', newId: counter('p'), duration: 600 }),
    roles: [role('anna', 0, { name: 'Anna' }), role('ben', 1, { name: 'Ben' })],
  };
  doc = {
    ...doc,
    video: {
      ...doc.video,
      source: {
        path: '/v.mp4',
        filename: 'v.mp4',
        duration: 60,
        fps: 25,
        dimensions: { width: 1, height: 1 },
      },
    },
  };
  const player = new FakePlayer();
  const sockets: FakeSocket[] = [];
  const mic = { stop: vi.fn(), push: (_: Float32Array) => {} };
  const storage = new Map<string, string>();
  const ports: DictationPorts = {
    project: () => doc,
    readOnly: () => false,
    takeRecording: () => false,
    player: () => player,
    requestToken: vi.fn(async () => answers.shift() ?? tokenAnswer()),
    openSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      setTimeout(() => socket.receive({ type: 'Begin', id: 'b' }), 50);
      return socket;
    },
    openMicrophone: async (onBlock) => {
      mic.push = (samples) => onBlock(samples, 48_000);
      return mic;
    },
    micMessage: () => 'micro',
    placeTake: (perform) => {
      doc = perform(doc);
      return true;
    },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    newId: counter('n'),
    now: () => Date.now(),
  };
  const service = new DictationService(ports);
  service.setDictationRole('anna');
  return { service, player, sockets, mic, ports, doc: () => doc, storage };
}

/** Feeds `seconds` of a loud tone in 100 ms pieces, moving the clock with them. */
async function speak(w: ReturnType<typeof world>, seconds: number) {
  for (let i = 0; i < seconds * 10; i++) {
    w.mic.push(new Float32Array(4_800).fill(0.5));
    await vi.advanceTimersByTimeAsync(100);
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(100_000);
});
afterEach(() => vi.useRealTimers());

describe('DictationService', () => {
  it('refuses to start without a role, and remembers the role per project', () => {
    const w = world();
    expect(JSON.parse(w.storage.get('velmiran.dictation.prefs')!).roleByProject).toEqual({
      [w.doc().metadata.id]: 'anna',
    });
    w.service.projectOpened({ ...w.doc(), roles: [] });
    void w.service.startDictation();
    expect(w.service.status).toBe('error');
    expect(w.service.errorMessage).toBe("Choisissez d'abord le rôle à dicter.");
    w.service.projectOpened(w.doc());
    expect(w.service.roleId).toBe('anna');
    w.service.cycleDictationRole();
    w.service.cycleDictationRole();
    expect(w.service.roleId).toBe('anna');
  });

  it('sends silence during the countdown, then places the words at their video times', async () => {
    const w = world();
    const started = w.service.startDictation();
    expect(w.service.countdown).toBe(3);
    await vi.advanceTimersByTimeAsync(100);
    const socket = w.sockets[0];
    expect(socket.url).toContain('keyterms_prompt=%5B%22Anna%22%2C%22Ben%22%5D');
    expect(w.player.muted).toBe(true);
    await speak(w, 3.5);
    await started;
    const silent = socket.sent.filter((d) => d instanceof ArrayBuffer) as ArrayBuffer[];
    expect(new Int16Array(silent[0]).every((s) => s === 0)).toBe(true);
    expect(w.service.status).toBe('live');
    await speak(w, 1);
    const lastBlock = socket.sent.filter((d) => d instanceof ArrayBuffer).at(-1) as ArrayBuffer;
    expect(new Int16Array(lastBlock)[0]).toBe(16384);
    // The first block came at about 100.1 s, playback at about 103.2 s, video time 10 s.
    socket.receive({
      type: 'Turn',
      turn_order: 0,
      end_of_turn: false,
      words: [{ text: 'Salut', start: 3_600, end: 3_900 }],
    });
    expect(w.service.liveWords.map((x) => x.text)).toEqual(['Salut']);
    // The open turn is awaited 2 s at most.
    const stopping = w.service.stopDictation();
    await vi.advanceTimersByTimeAsync(2_000);
    await stopping;
    expect(socket.texts()).toEqual(['ForceEndpoint', 'Terminate']);
    expect(w.service.status).toBe('idle');
    expect(w.player.muted).toBe(false);
    expect(w.mic.stop).toHaveBeenCalled();
    const [phrase] = w.doc().phrases;
    expect(phrase.text).toBe('Salut');
    expect(phrase.roleId).toBe('anna');
    expect(phrase.startTime).toBeGreaterThan(10.3);
    expect(phrase.startTime).toBeLessThan(10.7);
  });

  it('stopping during the countdown places nothing and releases everything', async () => {
    const w = world();
    const started = w.service.startDictation();
    await vi.advanceTimersByTimeAsync(500);
    await w.service.stopDictation();
    await vi.advanceTimersByTimeAsync(5_000);
    await started;
    expect(w.service.status).toBe('idle');
    expect(w.doc().phrases).toEqual([]);
    expect(w.player.muted).toBe(false);
    expect(w.sockets[0].readyState).toBe(3);
  });

  it.each([
    [[{ kind: 'no-token' } as CloudOutcome], 'Connectez-vous pour utiliser la dictée.'],
    [
      [{ kind: 'offline', error: new Error('x') } as CloudOutcome],
      'Connexion impossible : vérifiez votre réseau.',
    ],
    [
      [tokenAnswer(429, {}, { 'Retry-After': '1' }), tokenAnswer(429, {})],
      'Trop de demandes, réessayez dans un instant.',
    ],
    [[tokenAnswer(405, {})], 'Dictée indisponible pour le moment.'],
  ])('a token request answering %j', async (answers, message) => {
    const w = world(answers);
    const started = w.service.startDictation();
    await vi.advanceTimersByTimeAsync(3_000);
    await started;
    expect(w.service.errorMessage).toBe(message);
    expect(w.sockets).toHaveLength(0);
  });

  it('retries once after a short wait asked by the service', async () => {
    const w = world([tokenAnswer(429, {}, { 'Retry-After': '1' })]);
    void w.service.startDictation();
    await vi.advanceTimersByTimeAsync(1_200);
    expect(w.ports.requestToken).toHaveBeenCalledTimes(2);
    expect(w.sockets).toHaveLength(1);
  });

  it('a lost connection while live keeps the words, with its text', async () => {
    const w = world();
    const started = w.service.startDictation();
    await speak(w, 3.5);
    await started;
    const socket = w.sockets[0];
    socket.receive({
      type: 'Turn',
      turn_order: 0,
      end_of_turn: true,
      words: [{ text: 'Bon.', start: 3_500, end: 3_700 }],
    });
    socket.readyState = 3;
    socket.onclose?.({ code: 1006 } as CloseEvent);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.service.errorMessage).toBe('Connexion perdue : la prise a été gardée.');
    expect(w.doc().phrases.map((p) => p.text)).toEqual(['Bon.']);
  });

  it('ends without Begin within 10 s, and when the video does not start', async () => {
    const w = world();
    w.ports.openSocket = (url) => {
      const socket = new FakeSocket(url);
      w.sockets.push(socket);
      return socket;
    };
    const started = w.service.startDictation();
    await vi.advanceTimersByTimeAsync(10_000);
    await started;
    expect(w.service.errorMessage).toBe('Dictée indisponible pour le moment.');

    const still = world();
    still.player.play = async () => {};
    const run = still.service.startDictation();
    await speak(still, 8.5);
    await run;
    expect(still.service.errorMessage).toBe("La vidéo n'a pas démarré.");
    expect(still.player.muted).toBe(false);
  });
});

describe('dictation helpers', () => {
  it('keeps the sound when only music, centre-cut or effects play', () => {
    const doc = createProject({ name: 'P', newId: counter('p') });
    const stems = [
      {
        id: 'm',
        sourceId: 's',
        kind: 'instrumental' as const,
        filePath: '/m',
        isMuted: false,
        isSolo: false,
        volume: 1,
        status: 'ready',
      },
      {
        id: 'v',
        sourceId: 's',
        kind: 'voice' as const,
        filePath: '/v',
        isMuted: false,
        isSolo: false,
        volume: 1,
        status: 'ready',
      },
    ];
    const mix = (ids: string[]) => ({
      ...doc,
      audio: {
        ...doc.audio,
        stems,
        activeMix: {
          entries: ids.map((stemId) => ({ source: { kind: 'stem' as const, stemId }, gain: 1 })),
        },
      },
    });
    expect(mixWithoutVoice(mix(['m']))).toBe(true);
    expect(mixWithoutVoice(mix(['m', 'v']))).toBe(false);
    expect(mixWithoutVoice(doc)).toBe(false);
  });

  it('previews the live words on the band without touching the project', () => {
    const doc = { ...createProject({ name: 'P', newId: counter('p') }), roles: [role('anna', 0)] };
    const phrases = [
      {
        speakerId: '1',
        startMs: 1_000,
        endMs: 1_500,
        text: 'Oui',
        words: [],
        segments: [{ text: 'Oui', startMs: 1_000, endMs: 1_500 }],
      },
    ];
    const preview = withLivePreview(doc, phrases, 'anna', 1);
    expect(preview.phrases.map((p) => [p.id, p.trackId, p.startTime])).toEqual([
      ['dictation-preview-1', 1, 1],
    ]);
    expect(doc.phrases).toEqual([]);
    expect(withLivePreview(doc, [], 'anna', 1)).toBe(doc);
  });
});

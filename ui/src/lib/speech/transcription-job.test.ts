import { describe, expect, it, vi } from 'vitest';
import {
  clearPending,
  failureMessage,
  launchFailure,
  PENDING_KEY,
  readJobMessage,
  readPending,
  readTranscript,
  stageOf,
  transcriptionPayload,
  writePending,
} from './transcription-job';

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

describe('pending record', () => {
  it('writes and reads the record, removing the older keys each time', () => {
    const storage = memoryStorage({
      'velmiran.pendingTranscriptionJobId': 'old',
      'velmiran.pendingTranscriptionOffsetSeconds': '12',
    });
    writePending(storage, { jobId: 'j1', projectId: 'p1', offsetSeconds: 120, dismissed: false });
    expect([...storage.map.keys()]).toEqual([PENDING_KEY]);
    expect(readPending(storage)).toEqual({
      jobId: 'j1',
      projectId: 'p1',
      offsetSeconds: 120,
      dismissed: false,
    });
    storage.setItem('velmiran.pendingTranscriptionJobId', 'old');
    clearPending(storage);
    expect(storage.map.size).toBe(0);
  });

  it.each([
    ['not JSON', '{'],
    ['no project', JSON.stringify({ jobId: 'j' })],
    ['an empty job id', JSON.stringify({ jobId: '', projectId: 'p' })],
    ['a numeric job id', JSON.stringify({ jobId: 4, projectId: 'p' })],
  ])('ignores a record with %s', (_, text) => {
    expect(readPending(memoryStorage({ [PENDING_KEY]: text }))).toBeNull();
  });

  it('defaults the offset of a record without one', () => {
    const storage = memoryStorage({
      [PENDING_KEY]: JSON.stringify({ jobId: 'j', projectId: 'p', offsetSeconds: 'x' }),
    });
    expect(readPending(storage)?.offsetSeconds).toBe(0);
  });
});

describe('launch', () => {
  it('sends the forced language only when one is chosen, and a rounded duration', () => {
    expect(JSON.parse(transcriptionPayload(12.6, 'c1', 'fr'))).toEqual({
      mode: 'transcribe',
      forcedSourceLang: 'fr',
      audioDurationSeconds: 13,
      clientJobId: 'c1',
    });
    expect(JSON.parse(transcriptionPayload(3.2, 'c2', null))).toEqual({
      mode: 'transcribe',
      audioDurationSeconds: 3,
      clientJobId: 'c2',
    });
  });

  it.each([
    [
      { kind: 'JobInProgress', active_job_id: 'j9' },
      'Une autre transcription est déjà en cours sur votre compte. Annulez-la pour en lancer une nouvelle.',
      'j9',
    ],
    [
      { kind: 'JobInProgress', active_job_id: '' },
      'Une autre transcription est déjà en cours sur votre compte. Relancez une fois celle-ci terminée.',
      null,
    ],
    [{ kind: 'AudioTooLarge' }, 'Fichier audio trop volumineux (max 500 Mo).', null],
    [{ kind: 'Http', status: 401 }, 'Session expirée, reconnecte-toi.', null],
    [{ kind: 'Http', status: 403 }, 'Accès refusé.', null],
    [
      { kind: 'Http', status: 409 },
      'Une autre transcription est déjà en cours sur votre compte. Relancez une fois celle-ci terminée.',
      null,
    ],
    [
      { kind: 'Http', status: 502 },
      'Service temporairement indisponible. Réessaye dans quelques instants.',
      null,
    ],
    [{ kind: 'Http', status: 418 }, 'Erreur serveur (418).', null],
    [{ kind: 'Http' }, 'Erreur serveur (inconnue).', null],
    [{ kind: 'Network', message: 'refused' }, 'Problème réseau : refused', null],
    [{ kind: 'Network', message: '' }, 'Problème réseau.', null],
    [new Error('Bearer token introuvable'), 'Bearer token introuvable', null],
    [{}, 'Erreur inconnue', null],
  ])('maps %j', (error, message, activeJobId) => {
    expect(launchFailure(error)).toEqual({ message, activeJobId });
  });
});

describe('failures and stages', () => {
  it.each([
    ['language_detection', '', 'La langue de l’audio'],
    ['', 'Language confidence below 0.4', 'La langue de l’audio'],
    ['', 'No speech found', 'Aucune parole exploitable'],
    ['', 'audio file is empty', 'Aucune parole exploitable'],
    ['', 'Unsupported audio codec', 'Le service n’a pas pu lire'],
    ['', 'could not decode stream', 'Le service n’a pas pu lire'],
    ['', 'download failed: 403', 'Le service n’a pas pu lire'],
    ['job_not_found', '', 'Cette transcription n’est plus disponible'],
    ['', 'worker timed out', 'Le service n’a pas terminé'],
    ['transcription_failed', 'boom', 'La transcription a échoué.'],
  ])('code %j message %j', (code, message, start) => {
    expect(failureMessage(code, message).startsWith(start)).toBe(true);
  });

  it.each([
    [true, null, null, 0, 'Préparation de l’audio', null],
    [true, 40, null, 0, 'Envoi de l’audio', 40],
    [true, 100, null, 0, 'Envoi terminé', 100],
    [false, null, 'pending', 5, 'Transcription en attente', 5],
    [false, null, 'transcribing', 50, 'Transcription en cours', null],
    [false, null, 'transcribed', 90, 'Finalisation de la transcription', 90],
    [false, null, 'done', 80, 'Transcription terminée', 100],
    [false, null, 'done_partial', 80, 'Transcription partielle', 100],
    [false, null, 'failed', 30, 'Échec de la transcription', 30],
    [false, null, 'canceled', 30, 'Transcription annulée', 30],
    [false, null, 'weird', 30, 'Transcription', 30],
  ])(
    'stage while launching %s, upload %s, status %s',
    (launching, upload, status, progress, title, percent) => {
      expect(stageOf(launching, upload, status, progress)).toMatchObject({ title, percent });
    },
  );
});

describe('transcripts and messages', () => {
  const speakers = [{ id: 'A' }, { id: 'B' }];

  it('reads the three layouts into sorted words', () => {
    const v3 = readTranscript({
      version: 3,
      language: 'fr',
      speakers,
      words: [
        { text: 'toi', startMs: 500, endMs: 700, confidence: 0.8, speakerId: 'B' },
        { text: 'Salut', startMs: 0, endMs: 400, speakerId: 'A' },
        { text: '  ', startMs: 800, endMs: 900, speakerId: 'A' },
      ],
    });
    expect(v3).toEqual({
      language: 'fr',
      speakers: ['A', 'B'],
      words: [
        { text: 'Salut', startMs: 0, endMs: 400, confidence: 0, speakerId: 'A' },
        { text: 'toi', startMs: 500, endMs: 700, confidence: 0.8, speakerId: 'B' },
      ],
    });
    const v2 = readTranscript({
      version: 2,
      language: 'fr',
      speakers,
      phrases: [
        { speakerId: 'B', words: [{ text: 'toi', startMs: 500, endMs: 700, confidence: 0.8 }] },
        { speakerId: 'A', words: [{ text: 'Salut', startMs: 0, endMs: 400 }] },
      ],
    });
    expect(v2).toEqual(v3);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const v1 = readTranscript({
      version: 1,
      segments: [{ text: 'Bonjour à tous', startMs: 0, endMs: 1500, speakerId: 7 }],
    });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('unexpected version=1'));
    warn.mockRestore();
    expect(v1.speakers).toEqual(['7']);
    expect(v1.words[0]).toMatchObject({ text: 'Bonjour à tous', speakerId: '7', endMs: 1500 });
  });

  it('reads channel messages and refuses other shapes', () => {
    expect(
      readJobMessage({ type: 'state', jobId: 'j', status: 'transcribing', progress: 40 }),
    ).toMatchObject({ kind: 'state', jobId: 'j', status: 'transcribing', progress: 40 });
    expect(readJobMessage({ type: 'error', jobId: 'j', code: 'x', message: 'y' })).toMatchObject({
      kind: 'error',
      code: 'x',
      message: 'y',
    });
    expect(readJobMessage({ type: 'ping' })).toBeNull();
    expect(readJobMessage('state')).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import {
  messageFromPoll,
  nextReconnectDelay,
  readJobMessage,
  separationErrorMessage,
  separationPayload,
  stemDownload,
  streamAddress,
} from './cloud-job';

describe('cloud separation texts and addresses', () => {
  it.each([
    [
      { kind: 'JobInProgress', active_job_id: 'j' },
      "Une séparation est déjà en cours pour ton compte. Annule-la avant d'en lancer une nouvelle.",
    ],
    [{ kind: 'AudioTooLarge' }, 'Fichier audio trop volumineux pour être envoyé.'],
    [{ kind: 'Http', status: 401, body: '' }, 'Session expirée, reconnecte-toi.'],
    [{ kind: 'Http', status: 403, body: '' }, 'Accès refusé.'],
    [
      { kind: 'Http', status: 502, body: '' },
      'Service temporairement indisponible. Réessaye dans quelques instants.',
    ],
    [{ kind: 'Http', status: 404, body: '' }, 'Erreur serveur (404).'],
    [{ kind: 'Http', body: '' }, 'Erreur serveur (inconnue).'],
    [{ kind: 'Network', message: 'refus' }, 'Problème réseau : refus'],
    [{ kind: 'Network', message: '' }, 'Problème réseau.'],
    [{ kind: 'QuotaExceeded', detail: {} }, 'Erreur inconnue'],
    [new Error('Bearer token introuvable'), 'Bearer token introuvable'],
    ['ffmpeg exit exit code: 1: …', 'ffmpeg exit exit code: 1: …'],
  ])('%j', (error, text) => {
    expect(separationErrorMessage(error)).toBe(text);
  });

  it('reconnects after 3 s, then 4.5 s, 6.75 s … up to 30 s', () => {
    const delays: number[] = [];
    let delay: number | null = null;
    for (let i = 0; i < 8; i++) delays.push((delay = nextReconnectDelay(delay)));
    expect(delays).toEqual([3000, 4500, 6750, 10125, 15187.5, 22781.25, 30000, 30000]);
  });

  it('builds the payload, the channel and the stem addresses', () => {
    expect(JSON.parse(separationPayload(92.6, 'c1'))).toEqual({
      mode: 'voice_mne',
      audioDurationSeconds: 93,
      clientJobId: 'c1',
    });
    expect(streamAddress('https://cloud.example/', 'a b')).toBe(
      'wss://cloud.example/api/v1/separations/a%20b/stream',
    );
    expect(streamAddress('http://127.0.0.1:9', 'j')).toBe(
      'ws://127.0.0.1:9/api/v1/separations/j/stream',
    );
    const base = 'http://127.0.0.1:9';
    expect(stemDownload('http://other:1/api/v1/separations/j/stems/voice', base)).toEqual({
      url: 'http://127.0.0.1:9/api/v1/separations/j/stems/voice',
      withToken: true,
    });
    expect(stemDownload('https://cdn.example/bucket/voice.wav?sig=1', base)).toEqual({
      url: 'https://cdn.example/bucket/voice.wav?sig=1',
      withToken: false,
    });
  });

  it('reads the channel messages and the polled job alike', () => {
    expect(
      readJobMessage({ type: 'state', jobId: 'j', status: 'running', progress: 40, etaSeconds: 3 }),
    ).toEqual({
      type: 'state',
      jobId: 'j',
      status: 'running',
      progress: 40,
      etaSeconds: 3,
    });
    expect(readJobMessage({ type: 'hello' })).toBeNull();
    expect(messageFromPoll('j', { status: 'failed' })).toEqual({
      type: 'error',
      jobId: 'j',
      code: 'internal',
      message: '',
    });
    expect(
      messageFromPoll('j', { status: 'done', stems: [{ kind: 'voice', downloadUrl: 'u' }] }),
    ).toEqual({
      type: 'done',
      jobId: 'j',
      stems: [{ kind: 'voice', downloadUrl: 'u' }],
    });
    expect(messageFromPoll('j', { status: 'canceled' })).toEqual({ type: 'canceled', jobId: 'j' });
    expect(messageFromPoll('j', { status: 'running', progress: 60 })).toMatchObject({
      type: 'state',
      progress: 60,
    });
  });
});

import { describe, expect, it } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { counter, role } from '$lib/editor/test-band';
import {
  closeMessage,
  dictationLanguage,
  keyterms,
  placeTake,
  readPrefs,
  readTokenAnswer,
  Resampler,
  startTrack,
  streamUrl,
  timedWords,
  turnWords,
  type SyncPoint,
} from './dictation-core';
import { segmentWords, type SpokenWord } from './segmentation';

function word(text: string, startMs: number, endMs: number): SpokenWord {
  return { text, startMs, endMs, confidence: 1, speakerId: '1' };
}

const sync: SyncPoint = {
  firstBlockAt: 1_000,
  playStartedAt: 4_000, // 3 s after the first block
  videoTimeAtPlay: 10,
  latencyOffset: 0.12,
  playbackRate: 1,
  stalls: [],
};

describe('word times on the video', () => {
  it('places words heard after and before playback started', () => {
    const [before, after] = timedWords([word('a', 4_500, 4_600), word('b', 1_000, 1_200)], sync);
    expect(before.startMs).toBeCloseTo(10_120);
    expect(before.endMs).toBeCloseTo(10_120);
    expect(after.startMs).toBeCloseTo(11_620);
    expect(after.endMs).toBeCloseTo(11_720);
  });

  it('shifts later words back by a stall, a word inside it to its start', () => {
    const stalled = { ...sync, stalls: [{ from: 6_000, to: 6_200 }] }; // 5 s to 5.2 s of audio
    const words = [
      word('tôt', 4_000, 4_500),
      word('dans', 5_100, 5_150),
      word('tard', 6_000, 6_300),
    ];
    const plain = timedWords(words, sync);
    const shifted = timedWords(words, stalled);
    expect(shifted[0].startMs).toBeCloseTo(plain[0].startMs);
    expect(shifted[1].startMs).toBeCloseTo(10_120 + 2_000);
    expect(shifted[2].startMs).toBeCloseTo(plain[2].startMs - 200);
    expect(shifted[2].endMs).toBeCloseTo(plain[2].endMs - 200);
  });

  it('scales by the playback rate and merges overlapping stalls', () => {
    const slow = {
      ...sync,
      playbackRate: 0.5,
      stalls: [
        { from: 5_000, to: 5_300 },
        { from: 5_200, to: 5_400 },
      ],
    };
    const [w] = timedWords([word('x', 7_000, 7_000)], slow);
    // 7 s − 0.4 s of stall − 3 s of gap = 3.6 s, at half speed 1.8 s.
    expect(w.startMs).toBeCloseTo(10_120 + 1_800);
  });

  it('keeps the last words of a repeated turn and sorts the turns', () => {
    const turns = new Map([
      [1, [{ text: 'deux', start: 900, end: 1_100 }]],
      [
        0,
        [
          { text: 'un', start: 100, end: 300, confidence: 0.5 },
          { text: ' ', start: 0, end: 0 },
        ],
      ],
    ]);
    expect(turnWords(turns).map((w) => [w.text, w.confidence])).toEqual([
      ['un', 0.5],
      ['deux', 0],
    ]);
  });
});

describe('audio at 16 kHz', () => {
  it('averages each interval, scales asymmetrically and sends 800-sample blocks', () => {
    const resampler = new Resampler(48_000);
    const input = new Float32Array(2_400);
    for (let i = 0; i < input.length; i += 3) input.set([1, -1, 1], i);
    const blocks = resampler.push(input);
    expect(blocks).toHaveLength(1);
    expect(blocks[0]).toHaveLength(800);
    expect(blocks[0][0]).toBe(Math.round(32767 / 3));
    expect(new Resampler(48_000).push(new Float32Array(2_400).fill(-2))[0][5]).toBe(-32768);
    expect(new Resampler(48_000).push(new Float32Array(2_399)).length).toBe(0);
  });

  it('weighs fractional overlaps at 44.1 kHz and keeps the count exact', () => {
    const resampler = new Resampler(44_100);
    let samples = 0;
    for (let i = 0; i < 10; i++) {
      const input = new Float32Array(4_410).fill(0.5);
      samples += resampler.push(input).length * 800;
    }
    // One second in: 16,000 samples, i.e. 20 blocks.
    expect(samples).toBe(16_000);
  });
});

describe('service texts and address', () => {
  it.each([
    [
      200,
      { token: 't', expiresAt: 'x', maxSessionSeconds: 600, wsUrl: 'ws://h/s' },
      null,
      false,
      'token',
    ],
    [401, {}, null, false, 'Connectez-vous pour utiliser la dictée.'],
    [429, {}, '1', false, 'retry 1000'],
    [429, {}, null, false, 'retry 3000'],
    [429, {}, '9', false, 'Trop de demandes, réessayez dans un instant.'],
    [429, {}, '1', true, 'Trop de demandes, réessayez dans un instant.'],
    [404, {}, null, false, 'Dictée indisponible pour le moment.'],
    [200, 'oops', null, false, 'Dictée indisponible pour le moment. (Réponse de jeton illisible)'],
    [
      200,
      { token: 't' },
      null,
      false,
      'Dictée indisponible pour le moment. (Réponse de jeton incomplète)',
    ],
  ])('token answer %s %j', (status, json, retryAfter, retried, expected) => {
    const outcome = readTokenAnswer(status, json, retryAfter, retried);
    const text =
      outcome.kind === 'token'
        ? 'token'
        : outcome.kind === 'retry'
          ? `retry ${outcome.afterMs}`
          : outcome.detail
            ? `${outcome.message} (${outcome.detail})`
            : outcome.message;
    expect(text).toBe(expected);
  });

  it('builds the address with encoded JSON arrays, after an existing query', () => {
    const url = new URL(streamUrl('ws://h/stt?region=eu', 'a b', 'fr', ['Léa', 'M. Roux']));
    expect(url.searchParams.get('region')).toBe('eu');
    expect(url.searchParams.get('token')).toBe('a b');
    expect(url.searchParams.get('speech_model')).toBe('universal-3-6-pro');
    expect(url.searchParams.get('sample_rate')).toBe('16000');
    expect(url.searchParams.get('encoding')).toBe('pcm_s16le');
    expect(url.searchParams.get('format_turns')).toBe('true');
    expect(JSON.parse(url.searchParams.get('language_codes')!)).toEqual(['fr']);
    expect(JSON.parse(url.searchParams.get('keyterms_prompt')!)).toEqual(['Léa', 'M. Roux']);
    expect(streamUrl('ws://h/s', 't', null, [])).toBe(
      'ws://h/s?token=t&speech_model=universal-3-6-pro&sample_rate=16000&encoding=pcm_s16le&format_turns=true',
    );
  });

  it('collapses, cuts without splitting a surrogate pair, and dedupes keywords', () => {
    const long = `${'a'.repeat(49)}😀b`;
    expect(keyterms(['  Léa   Roux ', 'LÉA ROUX', long, '', 'x'.repeat(48) + ' y'])).toEqual([
      'Léa Roux',
      'a'.repeat(49),
      'x'.repeat(48) + ' y',
    ]);
    expect(keyterms(Array.from({ length: 150 }, (_, i) => `r${i}`))).toHaveLength(100);
  });

  it.each([
    [1008, false, false, 'Connexion à la dictée refusée.'],
    [1006, false, false, 'Dictée indisponible pour le moment.'],
    [1000, true, true, null],
    [3008, true, true, 'Durée maximale de la dictée atteinte : la prise a été gardée.'],
    [3009, true, false, 'Connexion à la dictée refusée.'],
    [1006, true, true, 'Connexion perdue : la prise a été gardée.'],
  ])('close code %s (live %s, words %s)', (code, live, words, text) => {
    expect(closeMessage(code, live, words)).toBe(text);
  });

  it('reads preferences field by field and reduces language tags', () => {
    const prefs = readPrefs({
      getItem: () =>
        JSON.stringify({
          roleByProject: { p: 'r', q: 3 },
          cutMode: 'x',
          density: 2,
          language: 'pt-BR',
        }),
    });
    expect(prefs).toEqual({
      roleByProject: { p: 'r' },
      cutMode: 'phrase',
      density: 0.5,
      language: 'pt',
    });
    expect(readPrefs({ getItem: () => '{' }).language).toBe('fr');
    expect(dictationLanguage('zh_TW')).toBe('zh');
    expect(dictationLanguage('xx')).toBeNull();
  });
});

describe('placing the take', () => {
  function project(): ZezeraProject {
    const doc = createProject({ name: 'P', newId: counter('p'), duration: 600 });
    return { ...doc, roles: [role('anna', 0), role('ben', 1)] };
  }
  const phrases = segmentWords(
    [word('Salut.', 1_000, 1_500), word('Ça', 3_000, 3_200)],
    'fr',
    'phrase',
    0.5,
  );

  it('uses the role’s own track, else a free active track, else a new track of the role', () => {
    let doc = project();
    doc = {
      ...doc,
      timeline: {
        ...doc.timeline,
        activeTrackId: 1,
        tracks: doc.timeline.tracks.map((t) => (t.id === 0 ? { ...t, roleId: 'ben' } : t)),
      },
    };
    expect(startTrack(doc, 'ben')).toBe(0);
    expect(startTrack(doc, 'anna')).toBe(1);
    const locked = {
      ...doc,
      timeline: {
        ...doc.timeline,
        tracks: doc.timeline.tracks.map((t) => ({ ...t, isLocked: t.id === 1 })),
      },
    };
    expect(startTrack(locked, 'anna')).toBeNull();

    const placed = placeTake(locked, phrases, 'anna', null, counter('n'));
    expect(placed.placed).toBe(2);
    const track = placed.doc.timeline.tracks.at(-1)!;
    expect([track.id, track.roleId]).toEqual([2, 'anna']);
    expect(
      placed.doc.phrases.map((p) => [p.text, p.startTime, p.endTime, p.trackId, p.roleId]),
    ).toEqual([
      ['Salut.', 1, 1.5, 2, 'anna'],
      ['Ça', 3, 3.3, 2, 'anna'],
    ]);
    expect(placed.doc.phrases[0].startTC).toBe('00:00:01:00');
  });

  it('falls back to an unlocked track when no track can be added, and places nothing when all are locked', () => {
    const full = project();
    const tracks = Array.from({ length: 8 }, (_, i) => ({
      ...full.timeline.tracks[0],
      id: i,
      isVisible: i !== 3,
      isLocked: i < 3,
    }));
    const doc = { ...full, timeline: { ...full.timeline, tracks } };
    expect(placeTake(doc, phrases, 'anna', null, counter('n')).doc.phrases[0].trackId).toBe(4);
    const allLocked = {
      ...doc,
      timeline: { ...doc.timeline, tracks: tracks.map((t) => ({ ...t, isLocked: true })) },
    };
    const none = placeTake(allLocked, phrases, 'anna', null, counter('n'));
    expect(none.placed).toBe(0);
    expect(none.doc).toBe(allLocked);
  });
});

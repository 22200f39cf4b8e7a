import { describe, expect, it } from 'vitest';
import type { AudioTrackInfo, Stem, ZezeraProject } from '$lib/document/types';
import { band } from '$lib/editor/test-band';
import {
  centerCutEligibility,
  runningJobOf,
  withCenterCut,
  withImportedTrack,
  withoutSourceJob,
  withoutStems,
  withSeparatedStems,
  withSourceJob,
} from './project-stems';

const track = (channels: number, channelLayout: string | null): AudioTrackInfo => ({
  audioIndex: 0,
  codec: 'ac3',
  language: 'fra',
  channels,
  channelLayout,
  default: true,
  title: '',
});

const stem = (id: string, kind: Stem['kind'], fields: Partial<Stem> = {}): Stem => ({
  id,
  sourceId: 'video',
  kind,
  filePath: kind === 'original' ? '' : `/stems/${id}.wav`,
  isMuted: false,
  isSolo: false,
  volume: 1,
  status: 'ready',
  ...fields,
});

function project(stems: Stem[], entries: ZezeraProject['audio']['activeMix']['entries'] = []) {
  return band({
    change: (p): ZezeraProject => ({
      ...p,
      audio: {
        ...p.audio,
        sources: [
          {
            id: 'video',
            kind: 'video-embedded',
            name: 'f',
            channels: 6,
            sampleRate: 48000,
            duration: 60,
          },
          {
            id: 'imp',
            kind: 'imported',
            name: 'musique.mp3',
            channels: 2,
            sampleRate: 44100,
            duration: 30,
          },
        ],
        stems,
        activeMix: { entries },
      },
    }),
  });
}

const onStem = (stemId: string) => ({ source: { kind: 'stem' as const, stemId }, gain: 1 });

describe('centre-cut eligibility', () => {
  it.each([
    [6, '5.1(side)', { eligible: true, assumeLayout: null }],
    [8, '7.1', { eligible: true, assumeLayout: null }],
    [6, '', { eligible: true, assumeLayout: '5.1' }],
    [8, 'unknown', { eligible: true, assumeLayout: '7.1' }],
    [4, 'FL+FR+FC+LFE', { eligible: true, assumeLayout: null }],
    [4, 'quad', { eligible: false }],
    [5, '', { eligible: false }],
    [1, 'mono', { eligible: false }],
    [2, 'stereo', { eligible: false }],
  ])('%i channels, layout "%s"', (channels, layout, expected) => {
    expect(centerCutEligibility(track(channels, layout))).toMatchObject(expected);
  });

  it('names why a track does not qualify', () => {
    expect(centerCutEligibility(undefined)).toEqual({
      eligible: false,
      reason: 'Aucune piste audio détectée.',
    });
    expect(centerCutEligibility(track(2, 'stereo'))).toEqual({
      eligible: false,
      reason: "Cette piste est en stéréo : les dialogues n'y sont pas isolés.",
    });
    expect(centerCutEligibility(track(4, 'quad'))).toEqual({
      eligible: false,
      reason: "Cette piste n'a pas de canal central : les dialogues n'y sont pas isolés.",
    });
  });
});

describe('stems joining and leaving the project', () => {
  it('adds an imported file as a source and a ready stem, and removes both again', () => {
    const before = project([stem('orig', 'original')]);
    const added = withImportedTrack(before, {
      stemId: 's1',
      sourceId: 'src1',
      name: 'voix.wav',
      filePath: '/stems/s1.wav',
      channels: 1,
      sampleRate: 44100,
      duration: 3,
    });
    expect(added.audio.sources.at(-1)).toEqual({
      id: 'src1',
      kind: 'imported',
      name: 'voix.wav',
      channels: 1,
      sampleRate: 44100,
      duration: 3,
      filePath: '/stems/s1.wav',
    });
    expect(added.audio.stems.at(-1)).toMatchObject({
      id: 's1',
      sourceId: 'src1',
      kind: 'imported',
      status: 'ready',
    });
    const playing = { ...added, audio: { ...added.audio, activeMix: { entries: [onStem('s1')] } } };
    const removed = withoutStems(playing, ['s1']);
    expect(removed.audio.sources.map((s) => s.id)).toEqual(['video']);
    expect(removed.audio.activeMix.entries).toEqual([]); // the mix named the removed stem
  });

  it('replaces the centre cut of the same track only', () => {
    const before = project(
      [stem('cc0', 'center-cut', { audioIndex: 0 }), stem('cc1', 'center-cut', { audioIndex: 1 })],
      [onStem('cc0')],
    );
    const after = withCenterCut(before, {
      stemId: 'new',
      filePath: '/stems/new.wav',
      audioIndex: 0,
      sourceId: 'video',
    });
    expect(after.audio.stems.map((s) => s.id)).toEqual(['cc1', 'new']);
    expect(after.audio.stems[1]).toMatchObject({
      kind: 'center-cut',
      audioIndex: 0,
      status: 'ready',
    });
    expect(after.audio.activeMix.entries).toEqual([]);
  });

  it('joins separated stems: old pair replaced, original muted, the instrumental plays', () => {
    const before = project([
      stem('orig', 'original'),
      stem('oldI', 'instrumental'),
      stem('cc', 'center-cut', { audioIndex: 0 }),
    ]);
    const files = {
      instrumental: { stemId: 'I', filePath: '/stems/I.wav' },
      voice: { stemId: 'V', filePath: '/stems/V.wav' },
    };
    const after = withSeparatedStems(before, 'video', files, false);
    expect(after.audio.stems.map((s) => [s.id, s.kind, s.isMuted])).toEqual([
      ['orig', 'original', true],
      ['cc', 'center-cut', false],
      ['I', 'instrumental', false],
      ['V', 'voice', true],
    ]);
    expect(after.audio.activeMix.entries).toEqual([onStem('I')]);
    // A mix the user chose meanwhile stays.
    const kept = withSeparatedStems(
      project([stem('cc', 'center-cut', { audioIndex: 0 })], [onStem('cc')]),
      'video',
      files,
      true,
    );
    expect(kept.audio.activeMix.entries).toEqual([onStem('cc')]);
  });

  it('rebuilds a custom VO on the new pair, also when the old pair left at launch', () => {
    const mask = { mutedRoleIds: [], overlap: 'keep' as const };
    const files = {
      instrumental: { stemId: 'I', filePath: '/stems/I.wav' },
      voice: { stemId: 'V', filePath: '/stems/V.wav' },
    };
    const customVo = [onStem('I'), { ...onStem('V'), roleMask: mask }];
    const before = project(
      [stem('oldI', 'instrumental'), stem('oldV', 'voice')],
      [onStem('oldI'), { ...onStem('oldV'), roleMask: mask }],
    );
    expect(withSeparatedStems(before, 'video', files, false).audio.activeMix.entries).toEqual(
      customVo,
    );
    // Removed at launch, the pair took the custom VO with it: the mask noted then brings it back,
    // unless the user chose another mix meanwhile.
    const emptied = withoutStems(before, ['oldI', 'oldV']);
    expect(emptied.audio.activeMix.entries).toEqual([]);
    expect(
      withSeparatedStems(emptied, 'video', files, false, mask).audio.activeMix.entries,
    ).toEqual(customVo);
    const chosen = project([stem('cc', 'center-cut', { audioIndex: 0 })], [onStem('cc')]);
    expect(withSeparatedStems(chosen, 'video', files, true, mask).audio.activeMix.entries).toEqual([
      onStem('cc'),
    ]);
  });
});

describe("a source's separation job recorded in the project", () => {
  const job = (id: string, status: string, progress: number) => ({
    id,
    sourceId: 'video',
    kind: 'voice-separation' as const,
    status,
    progress,
  });

  it('adds a job, moves it in place with a whole percent, and drops it when cancelled', () => {
    const start = project([]);
    const pending = withSourceJob(start, job('j1', 'pending', 5));
    const running = withSourceJob(pending, job('j1', 'running', 40.4));
    expect(running.audio.jobs).toEqual([job('j1', 'running', 40)]);
    expect(runningJobOf(running, 'video')).toEqual(job('j1', 'running', 40));
    expect(runningJobOf(running, 'imp')).toBeNull();
    // Nothing recorded moves: the same document, so no change is made.
    expect(withSourceJob(running, job('j1', 'running', 39.6))).toBe(running);
    const done = withSourceJob(running, job('j1', 'done', 100));
    expect(runningJobOf(done, 'video')).toBeNull();
    const next = withSourceJob(done, job('j2', 'pending', 0));
    expect(next.audio.jobs.map((j) => [j.id, j.status])).toEqual([
      ['j1', 'done'],
      ['j2', 'pending'],
    ]);
    expect(withoutSourceJob(next, 'j2').audio.jobs).toEqual([job('j1', 'done', 100)]);
    expect(withoutSourceJob(next, 'none')).toBe(next);
  });
});

import { describe, expect, it } from 'vitest';
import type { AudioTrackInfo, Stem, ZezeraProject } from '$lib/document/types';
import { buildProjectPlan } from '$lib/playback/mix-plan';
import {
  activeCustomVo,
  activeTrackKey,
  audioSourceList,
  channelText,
  customVoLabel,
  embeddedTrackLabel,
  maskOverlaps,
  maskRoles,
  rateText,
  withAudioMaster,
  withCustomVo,
  withTrack,
} from './audio-panel';
import { band, editorOver, role } from './test-band';

const track = (audioIndex: number, fields: Partial<AudioTrackInfo> = {}): AudioTrackInfo => ({
  audioIndex,
  codec: 'aac',
  language: 'und',
  channels: 2,
  channelLayout: 'stereo',
  default: false,
  title: '',
  ...fields,
});

const stem = (id: string, kind: Stem['kind'], fields: Partial<Stem> = {}): Stem => ({
  id,
  sourceId: 'video',
  kind,
  filePath: `/stems/${id}.wav`,
  isMuted: false,
  isSolo: false,
  volume: 1,
  status: 'ready',
  ...fields,
});

/** A 60 s project with two embedded tracks (the second default), separated stems and an import. */
function project(stems: Stem[] = [], tracks = [track(0), track(1, { default: true })]) {
  return band({
    roles: [role('a', 1), role('b', 0), role('c', 2)],
    phrases: [
      { id: 'x', span: [10, 12], role: 'a' },
      { id: 'y', span: [11.5, 13], role: 'b' },
    ],
    change: (p): ZezeraProject => ({
      ...p,
      video: {
        ...p.video,
        videoInfo: {
          container: 'mov,mp4',
          videoCodec: 'h264',
          durationSec: 60,
          width: 1280,
          height: 720,
          fps: 25,
          hdr: false,
          audioTracks: tracks,
          subtitleTracks: [],
        },
      },
      audio: {
        ...p.audio,
        sources: [
          {
            id: 'video',
            kind: 'video-embedded',
            name: 'essai',
            channels: 6,
            sampleRate: 48000,
            duration: 60,
          },
          {
            id: 'imp',
            kind: 'imported',
            name: 'ambiance.wav',
            channels: 1,
            sampleRate: 44100,
            duration: 60,
            filePath: '/a.wav',
          },
        ],
        stems,
      },
    }),
  });
}

const SEPARATED = [
  stem('i', 'instrumental'),
  stem('v', 'voice'),
  stem('cc', 'center-cut', { audioIndex: 1 }),
  stem('busy', 'fx', { status: 'running' }),
  stem('imp1', 'imported', { sourceId: 'imp' }),
];

describe('audio track labels', () => {
  it.each([
    [track(0, { language: 'fra', title: 'Dialogues' }), 2, 'FRA · Dialogues'],
    [track(0, { language: 'und', title: 'Dialogues' }), 2, 'Dialogues'],
    [track(0, { language: 'eng' }), 2, 'ENG'],
    [track(0, { language: 'zxx' }), 1, "Audio d'origine"],
    [track(2, { language: 'mul' }), 3, 'Piste 3'],
    [track(1, { language: null, title: null } as never), 2, 'Piste 2'],
  ])('%o of %i tracks reads %s', (info, count, label) => {
    expect(embeddedTrackLabel(info, count)).toBe(label);
  });

  it.each([
    [1, 'mono'],
    [2, 'stéréo'],
    [6, '6 canaux'],
  ])('%i channels read %s', (n, text) => expect(channelText(n)).toBe(text));

  it.each([
    [48000, '48 kHz'],
    [44100, '44,1 kHz'],
  ])('%i Hz reads %s', (rate, text) => expect(rateText(rate)).toBe(text));
});

describe('audio source list', () => {
  it('shows embedded tracks, ready stems by kind, then imports', () => {
    expect(audioSourceList(project(SEPARATED))).toEqual([
      { key: 'embedded:0', label: 'Piste 1', origin: 'intégrée', details: 'stéréo · AAC' },
      { key: 'embedded:1', label: 'Piste 2', origin: 'intégrée', details: 'stéréo · AAC' },
      { key: 'stem:v', label: 'Voix', origin: 'générée', details: '6 canaux · 48 kHz' },
      { key: 'stem:i', label: 'Sans voix (M&E)', origin: 'générée', details: '6 canaux · 48 kHz' },
      {
        key: 'stem:cc',
        label: 'Sans voix (canal central) — Piste 2',
        origin: 'générée',
        details: '6 canaux · 48 kHz',
      },
      { key: 'stem:imp1', label: 'ambiance.wav', origin: 'importée', details: 'mono · 44,1 kHz' },
    ]);
  });

  it('names a single track and a centre cut without its track', () => {
    const rows = audioSourceList(
      project([stem('cc', 'center-cut', { audioIndex: 0 })], [track(0)]),
    );
    expect(rows.map((r) => r.label)).toEqual(["Audio d'origine", 'Sans voix (canal central)']);
  });
});

describe('choosing the track', () => {
  it('starts on the default track and plays the chosen one alone', () => {
    const start = project(SEPARATED);
    expect(activeTrackKey(start)).toBe('embedded:1');
    const chosen = withTrack(start, 'stem:i')!;
    expect(chosen.audio.activeMix.entries).toEqual([
      { source: { kind: 'stem', stemId: 'i' }, gain: 1 },
    ]);
    expect(activeTrackKey(chosen)).toBe('stem:i');
    const plan = buildProjectPlan(chosen, { mediaKeys: (path) => path });
    expect(plan.sources.map((s) => s.mediaKey)).toEqual(['/stems/i.wav']);
  });

  it.each([['stem:busy'], ['stem:gone'], ['embedded:7'], ['embedded:'], ['nonsense']])(
    'refuses %s, which is not in the list',
    (key) => expect(withTrack(project(SEPARATED), key)).toBeNull(),
  );

  it('keeps the custom VO mask for later when leaving it', () => {
    const vo = withCustomVo(project(SEPARATED), { mutedRoleIds: ['a'], overlap: 'cut' })!;
    const left = withTrack(vo, 'embedded:0')!;
    expect(left.audio.lastRoleMask).toEqual({ mutedRoleIds: ['a'], overlap: 'cut' });
    expect(activeCustomVo(withCustomVo(left)!)).toEqual({ mutedRoleIds: ['a'], overlap: 'cut' });
  });
});

describe('custom VO', () => {
  it('mixes M&E first and the masked voice second, dropping unknown roles', () => {
    const vo = withCustomVo(project(SEPARATED), { mutedRoleIds: ['a', 'ghost'], overlap: 'keep' })!;
    expect(vo.audio.activeMix.entries).toEqual([
      { source: { kind: 'stem', stemId: 'i' }, gain: 1 },
      {
        source: { kind: 'stem', stemId: 'v' },
        gain: 1,
        roleMask: { mutedRoleIds: ['a'], overlap: 'keep' },
      },
    ]);
    expect(activeTrackKey(vo)).toBeNull();
  });

  it('needs a voice and an instrumental stem of one source', () => {
    const apart = [stem('i', 'instrumental', { sourceId: 'imp' }), stem('v', 'voice')];
    expect(withCustomVo(project(apart))).toBeNull();
    expect(withCustomVo(project([stem('v', 'voice')]))).toBeNull();
  });

  it.each([
    [[], 'VO personnalisée'],
    [['a'], 'VO personnalisée (sans A)'],
    [['a', 'b'], 'VO personnalisée (sans A, B)'],
    [['a', 'b', 'c'], 'VO personnalisée (sans A et 2 autres)'],
  ])('cutting %o reads %s', (ids, label) => {
    const p = project();
    expect(customVoLabel({ mutedRoleIds: ids, overlap: 'keep' }, p.roles)).toBe(label);
  });

  it('lists speaking or cut roles by sort order and finds where cut and kept voices meet', () => {
    const p = project();
    const mask = { mutedRoleIds: ['a'], overlap: 'keep' as const };
    expect(maskRoles(p, mask).map((r) => r.id)).toEqual(['b', 'a']);
    expect(maskRoles(p, { ...mask, mutedRoleIds: ['c'] }).map((r) => r.id)).toEqual([
      'b',
      'a',
      'c',
    ]);
    const [overlap] = maskOverlaps(p, mask);
    expect(overlap[0]).toBeCloseTo(11.5);
    expect(overlap[1]).toBeCloseTo(12.15);
  });
});

describe('export volume', () => {
  it.each([
    [{ percent: 150 }, 1.5, false],
    [{ percent: 250 }, 2, false],
    [{ percent: -5 }, 0, false],
    [{ muted: true }, 1, true],
  ])('%o gives gain %f, muted %s', (change, gain, muted) => {
    const next = withAudioMaster(project(), change)!;
    expect([next.audio.masterGain, next.audio.masterMuted]).toEqual([gain, muted]);
  });

  it('changes nothing for the same or an unreadable value', () => {
    expect(withAudioMaster(project(), { percent: 100 })).toBeNull();
    expect(withAudioMaster(project(), { percent: Number.NaN })).toBeNull();
  });
});

describe('editor store audio operations', () => {
  it('mark the project unsaved without a history entry and refuse when read-only', () => {
    const { editor, session } = editorOver(project(SEPARATED));
    const entries = editor.history.timeline.length;
    expect(editor.chooseAudioTrack('stem:v')).toBe(true);
    expect(editor.updateAudioMaster({ percent: 80 })).toBe(true);
    expect(session.isDirty).toBe(true);
    expect(editor.history.timeline.length).toBe(entries);
    expect(editor.project!.audio.masterGain).toBe(0.8);

    const locked = editorOver(project(SEPARATED), { readOnly: () => true }).editor;
    expect(locked.chooseAudioTrack('stem:v')).toBe(false);
    expect(locked.setCustomVo()).toBe(false);
  });
});

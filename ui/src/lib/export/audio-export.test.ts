import { describe, expect, it } from 'vitest';
import { band } from '$lib/editor/test-band';
import type { Stem, ZezeraProject } from '$lib/document';
import {
  audioSource,
  CUSTOM_VO_NOT_READY,
  exportGain,
  hasAudioSource,
  MASTER_MUTED,
  planAudioJobs,
  runAudioExport,
  type AudioExportPorts,
  type AudioScope,
} from './audio-export';
import { loop, readyStem } from './testing/project';

const stem = (id: string, kind: Stem['kind']) => readyStem(id, kind, `/stems/${id}.wav`);

function project(change: (p: ZezeraProject) => ZezeraProject = (p) => p): ZezeraProject {
  const p = band({ duration: 30 });
  return change({
    ...p,
    loops: [
      loop('l1', 1, 4, { autoNumber: 1, label: 'Entrée' }),
      loop('l2', 10, 12, { autoNumber: 2 }),
      loop('l3', 40, 45, { autoNumber: 3 }),
      loop('l4', 20, 25, { autoNumber: 4 }),
    ],
  });
}

const scope = (change: Partial<AudioScope> = {}): AudioScope => ({
  format: 'wav',
  exportMode: 'whole',
  selectedLoopIds: [],
  loopPreRollSec: 2,
  loopPostRollSec: 2,
  inPoint: null,
  outPoint: null,
  ...change,
});

const customVo = (p: ZezeraProject): ZezeraProject => ({
  ...p,
  audio: {
    ...p.audio,
    stems: [stem('me', 'instrumental'), stem('vo', 'voice')],
    activeMix: {
      entries: [
        { source: { kind: 'stem', stemId: 'me' }, gain: 1 },
        { source: { kind: 'stem', stemId: 'vo' }, gain: 1, roleMask: { mutedRoleIds: ['a'] } },
      ],
    },
  },
});

describe('audio export plan', () => {
  it('plans one file per loop within the media, the range or the whole project', () => {
    const loops = planAudioJobs(
      project(),
      scope({ exportMode: 'loops', selectedLoopIds: ['l1', 'l2', 'l3'], format: 'mp3' }),
      '/out',
    );
    expect(loops).toEqual([
      // Pre-roll 2 s on a loop starting at 1 s starts at 0; the loop past the video is dropped.
      {
        inPoint: 0,
        outPoint: 6,
        outputPath: '/out/essai-Entree.mp3',
        loopLabel: 'Entrée',
        loopIndex: 0,
      },
      {
        inPoint: 8,
        outPoint: 14,
        outputPath: '/out/essai-boucle-2.mp3',
        loopLabel: 'boucle-2',
        loopIndex: 1,
      },
    ]);
    expect(
      planAudioJobs(project(), scope({ exportMode: 'range', inPoint: 3, outPoint: 7 }), '/out'),
    ).toEqual([
      {
        inPoint: 3,
        outPoint: 7,
        outputPath: '/out/essai-plage.wav',
        loopLabel: null,
        loopIndex: null,
      },
    ]);
    expect(
      planAudioJobs(project(), scope({ exportMode: 'range', inPoint: 7, outPoint: 3 }), '/out'),
    ).toEqual([]);
    expect(planAudioJobs(project(), scope(), '/out')[0]).toMatchObject({
      inPoint: 0,
      outPoint: 30,
    });
    expect(
      planAudioJobs(
        project(),
        scope({ exportMode: 'loops', selectedLoopIds: ['l1'], loopPreRollSec: Number.NaN }),
        '/o',
      )[0].inPoint,
    ).toBe(0);
  });

  it('picks the source the editor plays', () => {
    const withTracks = (p: ZezeraProject, tracks: { audioIndex: number; default: boolean }[]) => ({
      ...p,
      video: {
        ...p.video,
        videoInfo: {
          audioTracks: tracks.map((t) => ({
            ...t,
            codec: 'aac',
            language: '',
            channels: 2,
            channelLayout: null,
            title: '',
          })),
        } as never,
      },
    });
    expect(
      audioSource(
        withTracks(project(), [
          { audioIndex: 0, default: false },
          { audioIndex: 1, default: true },
        ]),
        null,
      ),
    ).toEqual({
      kind: 'embedded',
      inputPath: '/films/essai.mp4',
      embeddedAudioIndex: 1,
    });
    expect(audioSource(withTracks(project(), []), null)).toBeNull();
    const onStem = project((p) => ({
      ...p,
      audio: {
        ...p.audio,
        stems: [stem('me', 'instrumental')],
        activeMix: { entries: [{ source: { kind: 'stem', stemId: 'me' }, gain: 1 }] },
      },
    }));
    expect(audioSource(onStem, null)).toEqual({
      kind: 'stem',
      inputPath: '/stems/me.wav',
      embeddedAudioIndex: null,
    });
    expect(audioSource(project(customVo), null)).toBeNull();
    expect(hasAudioSource(project(customVo))).toBe(true);
    expect(
      exportGain(
        project((p) => ({ ...p, audio: { ...p.audio, masterGain: 0.5, masterMuted: true } })),
      ),
    ).toBe(0);
  });
});

describe('audio export run', () => {
  function ports(answer: (command: string, args: Record<string, unknown>) => unknown = () => true) {
    const calls: [string, Record<string, unknown>][] = [];
    const polls: (() => void)[] = [];
    const p: AudioExportPorts = {
      invoke: async (command, args) => {
        calls.push([command, args]);
        return answer(command, args);
      },
      listen: async () => () => {},
      exists: async () => true,
      every: (_ms, run) => {
        polls.push(run);
        return () => polls.splice(polls.indexOf(run), 1);
      },
    };
    return { p, calls, polls };
  }
  const noop = { onJobStart: () => {}, onProgress: () => {}, cancelled: () => false };
  const threeLoops = scope({ exportMode: 'loops', selectedLoopIds: ['l1', 'l2', 'l4'] });

  it('refuses a muted master or a gain of 0 before anything', async () => {
    for (const audio of [{ masterMuted: true }, { masterGain: 0 }]) {
      const h = ports();
      const p = project((x) => ({ ...x, audio: { ...x.audio, ...audio } }));
      await expect(runAudioExport(h.p, p, scope(), '/out', noop)).rejects.toThrow(MASTER_MUTED);
      expect(h.calls).toEqual([]);
    }
  });

  it('names the files already written when a later one fails', async () => {
    const h = ports((command, args) => {
      if (
        command === 'run_audio_export' &&
        (args.args as { destPath: string }).destPath.includes('boucle-4')
      ) {
        throw new Error('disque plein');
      }
      return true;
    });
    await expect(runAudioExport(h.p, project(), threeLoops, '/out', noop)).rejects.toThrow(
      'disque plein\n2 fichiers déjà exportés restent dans /out',
    );
    expect(h.polls).toEqual([]);
  });

  it('renders a custom voice-over up to the last job, and discards it also when cancelled', async () => {
    let cancel = false;
    const h = ports((command) => {
      if (command === 'render_custom_vo') return '/tmp/velmiran/vo.wav';
      if (command === 'run_audio_export') cancel = true;
      return true;
    });
    const result = await runAudioExport(
      h.p,
      project(customVo),
      scope({ exportMode: 'loops', selectedLoopIds: ['l2', 'l4'] }),
      '/out',
      {
        ...noop,
        cancelled: () => cancel,
      },
    );
    expect(result).toEqual({
      files: [
        { path: '/out/essai-boucle-2.wav', loopLabel: 'boucle-2', loopIndex: 0, durationSec: 6 },
      ],
      directory: null,
      cancelled: true,
    });
    const render = h.calls.find(([c]) => c === 'render_custom_vo')![1].args as {
      durationSec: number;
      envelope: unknown[];
    };
    expect(render.durationSec).toBe(27);
    expect(h.calls.map(([c]) => c)).toEqual([
      'render_custom_vo',
      'run_audio_export',
      'discard_custom_vo_render',
    ]);
    expect(h.calls[1][1].args).toMatchObject({
      inputPath: '/tmp/velmiran/vo.wav',
      embeddedAudioIndex: null,
      gain: 1,
    });
  });

  it('stops on a native cancel, sends the cancel once while a job runs, and says when the voice-over is missing', async () => {
    let flag = false;
    const h = ports((command) => {
      if (command !== 'run_audio_export') return true;
      flag = true;
      for (const poll of [...h.polls]) poll();
      for (const poll of [...h.polls]) poll();
      return false;
    });
    const result = await runAudioExport(h.p, project(), threeLoops, '/out', {
      ...noop,
      cancelled: () => flag,
    });
    expect(result).toEqual({ files: [], directory: null, cancelled: true });
    expect(h.calls.filter(([c]) => c === 'cancel_audio_export')).toHaveLength(1);

    const missing = ports((command) => (command === 'render_custom_vo' ? '' : true));
    await expect(
      runAudioExport(missing.p, project(customVo), scope(), '/out', noop),
    ).rejects.toThrow(CUSTOM_VO_NOT_READY);
    expect(missing.calls.at(-1)?.[0]).toBe('discard_custom_vo_render');
  });
});

import { describe, expect, it } from 'vitest';
import type { VideoInfo, ZezeraProject } from '$lib/document/types';
import {
  MEDIA_SOURCE_TEXTS,
  resolveExportMedia,
  type MediaSourcePorts,
  type OnlineState,
  type SourceAnswer,
} from './media-source';
import { readyStem, testProject } from './testing/project';

const probed = (width: number, height: number): VideoInfo =>
  ({
    durationSec: 10,
    fps: 25,
    width,
    height,
    audioTracks: [],
    isHdr: true,
  }) as unknown as VideoInfo;

interface World {
  files?: string[];
  cloud?: boolean;
  remembered?: string | null;
  online?: OnlineState;
  answer?: SourceAnswer;
  /** What the download gives: a file, null (cancelled) or an error thrown. */
  download?: { path: string; width: number; height: number } | null | Error;
}

function world(given: World) {
  const seen = { asked: [] as OnlineState[], remembered: [] as string[], notices: [] as string[] };
  const downloads: string[] = [];
  const ports: MediaSourcePorts = {
    exists: async (path) => (given.files ?? []).includes(path),
    isCloud: async () => given.cloud ?? true,
    remembered: () => given.remembered ?? null,
    remember: (_id, path) => seen.remembered.push(path),
    onlineState: async () => given.online ?? 'ready',
    ask: async (online) => {
      seen.asked.push(online);
      return given.answer ?? null;
    },
    probe: async (path) => {
      if (path.endsWith('.bad')) throw new Error('illisible');
      return probed(3840, 2160);
    },
    download: async (project) => {
      downloads.push(project.video.source!.path);
      if (given.download instanceof Error) throw given.download;
      return given.download === undefined
        ? { path: '/cache/online.mp4', width: 1280, height: 720 }
        : given.download;
    },
    notice: (text) => seen.notices.push(text),
  };
  return { ports, seen, downloads };
}

/** What an export is made from: the video path, its width, downloaded or not; null: nothing. */
const summary = (media: { project: ZezeraProject; downloaded: boolean } | null) =>
  media && [
    media.project.video.source!.path,
    media.project.video.source!.dimensions?.width,
    media.downloaded,
  ];

describe('the media an export reads', () => {
  it.each<[string, World, unknown, OnlineState[]]>([
    ['the original is here', { files: ['/media/film.mp4'] }, ['/media/film.mp4', 1920, false], []],
    ['a local project is used as is', { cloud: false }, ['/media/film.mp4', 1920, false], []],
    [
      'the remembered original, probed',
      { remembered: '/mine/master.mov', files: ['/mine/master.mov'] },
      ['/mine/master.mov', 3840, false],
      [],
    ],
    [
      'a remembered original gone, then the online version',
      { remembered: '/mine/master.mov', answer: { kind: 'online' } },
      ['/cache/online.mp4', 1280, true],
      ['ready'],
    ],
    ['the dialog closed', { online: 'preparing' }, null, ['preparing']],
    ['the online version missing, closed', { online: 'missing' }, null, ['missing']],
    [
      'a located original',
      { answer: { kind: 'located', path: '/mine/master.mxf' } },
      ['/mine/master.mxf', 3840, false],
      ['ready'],
    ],
    [
      'a located original the probe refuses keeps the document data',
      { answer: { kind: 'located', path: '/mine/master.bad' } },
      ['/mine/master.bad', 1920, false],
      ['ready'],
    ],
    ['the download cancelled', { answer: { kind: 'online' }, download: null }, null, ['ready']],
  ])('%s', async (_name, given, expected, asked) => {
    const project = testProject();
    project.video.source!.dimensions = { width: 1920, height: 1080 };
    const { ports, seen } = world(given);
    expect(summary(await resolveExportMedia(project, ports))).toEqual(expected);
    expect(seen.asked).toEqual(asked);
  });

  it('remembers a located original for the project and says so', async () => {
    const { ports, seen } = world({ answer: { kind: 'located', path: '/mine/master.mxf' } });
    const media = await resolveExportMedia(testProject(), ports);
    expect(seen.remembered).toEqual(['/mine/master.mxf']);
    expect(seen.notices).toEqual([MEDIA_SOURCE_TEXTS.remembered]);
    expect(media!.project.video.videoInfo).toMatchObject({ width: 3840, isHdr: true });
  });

  it.each([
    ['its own message', new Error('Session expirée'), 'Session expirée'],
    ['none', new Error(''), MEDIA_SOURCE_TEXTS.downloadFailed],
  ])('a failed download shows %s', async (_name, error, text) => {
    const { ports } = world({ answer: { kind: 'online' }, download: error });
    await expect(resolveExportMedia(testProject(), ports)).rejects.toThrow(text);
  });

  it('refuses the online version for a custom voice-over whose stems are not here', async () => {
    const project = testProject();
    const stem = (id: string, kind: 'instrumental' | 'voice') =>
      readyStem(id, kind, `/ailleurs/${id}.wav`);
    project.audio = {
      ...project.audio,
      stems: [stem('me', 'instrumental'), stem('vo', 'voice')],
      activeMix: {
        entries: [
          { source: { kind: 'stem', stemId: 'me' }, gain: 1 },
          { source: { kind: 'stem', stemId: 'vo' }, gain: 1, roleMask: { mutedRoleIds: ['r'] } },
        ],
      },
    } as ZezeraProject['audio'];
    const { ports, downloads } = world({ answer: { kind: 'online' } });
    await expect(resolveExportMedia(project, ports)).rejects.toThrow(
      MEDIA_SOURCE_TEXTS.customVoiceOver,
    );
    expect(downloads).toEqual([]);
    // A located original still exports it, the mix falling back to the embedded track.
    const located = world({ answer: { kind: 'located', path: '/mine/master.mov' } });
    const media = await resolveExportMedia(project, located.ports);
    expect(media!.project.audio.activeMix.entries).toEqual([]);
  });

  it('runs one resolution at a time', async () => {
    let answer: (value: SourceAnswer) => void = () => {};
    const { ports } = world({});
    ports.ask = () => new Promise((resolve) => (answer = resolve));
    const first = resolveExportMedia(testProject(), ports);
    await expect(resolveExportMedia(testProject(), ports)).rejects.toThrow(MEDIA_SOURCE_TEXTS.busy);
    await Promise.resolve();
    answer(null);
    expect(await first).toBeNull();
    const { ports: again } = world({ files: ['/media/film.mp4'] });
    expect(await resolveExportMedia(testProject(), again)).not.toBeNull();
  });
});

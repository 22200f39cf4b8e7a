import { describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import type { MixEntry } from '$lib/document/types';
import {
  audioRendition,
  downloadCloudMediaForExport,
  ONLINE_MEDIA_UNAVAILABLE,
  type MediaExportPorts,
} from './media-export';
import type { MediaStatus } from './media.svelte';

const track = (audioIndex: number, isDefault = false) => ({
  audioIndex,
  codec: 'aac',
  language: 'fra',
  channels: 2,
  channelLayout: 'stereo',
  default: isDefault,
  title: '',
});

function document(entries: MixEntry[], tracks = [track(0), track(1, true)]): ZezeraProject {
  const project = createProject({ name: 'Film', newId: () => 'p1' });
  project.video.source = {
    path: '/absent/film.mp4',
    filename: 'film.mp4',
    duration: 42.5,
    fps: 25,
    dimensions: { width: 1280, height: 720 },
  };
  project.video.videoInfo = {
    container: 'mp4',
    videoCodec: 'h264',
    durationSec: 42.5,
    width: 1280,
    height: 720,
    fps: 25,
    hdr: false,
    audioTracks: tracks,
    subtitleTracks: [],
  };
  project.audio.activeMix = { entries };
  return project;
}

const stem = (stemId: string, roleMask?: Record<string, unknown>): MixEntry => ({
  source: { kind: 'stem', stemId },
  gain: 1,
  ...(roleMask ? { roleMask } : {}),
});
const embedded = (audioIndex: number): MixEntry => ({
  source: { kind: 'embedded', audioIndex },
  gain: 1,
});

describe('the audio rendition of an export download', () => {
  it.each([
    {
      what: 'an empty mix: the default track',
      entries: [],
      tracks: undefined,
      file: 'output_emb_1.m3u8',
    },
    {
      what: 'no default: the first track',
      entries: [],
      tracks: [track(3), track(4)],
      file: 'output_emb_3.m3u8',
    },
    { what: 'no track at all', entries: [], tracks: [], file: 'output_emb_0.m3u8' },
    {
      what: 'a two-stem mix with a role mask: the default track',
      entries: [stem('me'), stem('voice', { mutedRoleIds: ['r1'] })],
      tracks: undefined,
      file: 'output_emb_1.m3u8',
    },
    {
      what: 'a stem first',
      entries: [stem('voice'), stem('me')],
      tracks: undefined,
      file: 'output_stem_voice.m3u8',
    },
    {
      what: 'an embedded track first',
      entries: [embedded(2)],
      tracks: undefined,
      file: 'output_emb_2.m3u8',
    },
  ])('$what', ({ entries, tracks, file }) => {
    expect(audioRendition(document(entries, tracks))).toBe(file);
  });
});

function ports(
  status: MediaStatus,
  master: string | Error,
  downloaded: string | null = '/cache/p1.mp4',
) {
  const download = vi.fn(async (_args, onProgress: (a: number, b: number) => void) => {
    onProgress(21, 42.5);
    return downloaded;
  });
  const log = { warn: vi.fn(), info: vi.fn() };
  const value: MediaExportPorts = {
    api: {
      status: async () => status,
      master: async () => {
        if (master instanceof Error) throw master;
        return master;
      },
    },
    baseUrl: async () => 'https://service.test',
    token: async () => 'jeton',
    download,
    probe: async () => ({ width: 1280, height: 720 }),
    log,
  };
  return { value, download, log };
}

const READY: MediaStatus = { status: 'ready', shareMediaKey: 'k1' };

describe('downloading a cloud project media for an export', () => {
  it('fetches the picture and the checked audio rendition, with the token and the duration', async () => {
    const { value, download } = ports(
      READY,
      '#EXTM3U\noutput_video.m3u8\noutput_stem_voice.m3u8\n',
    );
    const progress = vi.fn();
    const media = await downloadCloudMediaForExport(document([stem('voice')]), progress, value);
    expect(media).toEqual({ path: '/cache/p1.mp4', width: 1280, height: 720 });
    expect(download.mock.calls[0][0]).toEqual({
      projectId: 'p1',
      videoUrl: 'https://service.test/api/v1/projects/p1/media/proxy/k1/output_video.m3u8',
      audioUrl: 'https://service.test/api/v1/projects/p1/media/proxy/k1/output_stem_voice.m3u8',
      bearerToken: 'jeton',
      totalDurationSec: 42.5,
    });
    expect(progress).toHaveBeenCalledWith(21, 42.5);
  });

  it.each([
    {
      what: 'a master without it: the default track',
      master: 'output_emb_1.m3u8',
      file: 'output_emb_1.m3u8',
      logged: 'info',
    },
    {
      what: 'a master with neither: kept',
      master: 'output_emb_0.m3u8',
      file: 'output_stem_gone.m3u8',
      logged: 'warn',
    },
    {
      what: 'an unreadable master: kept',
      master: new Error('503'),
      file: 'output_stem_gone.m3u8',
      logged: 'warn',
    },
  ] as const)('the chosen rendition against $what', async ({ master, file, logged }) => {
    const { value, download, log } = ports(
      { ...READY, streamBaseUrl: 'https://cdn.test/' },
      master,
    );
    await downloadCloudMediaForExport(document([stem('gone')]), () => {}, value);
    expect(download.mock.calls[0][0].audioUrl).toBe(
      `https://cdn.test/api/v1/projects/p1/media/proxy/k1/${file}`,
    );
    expect(log[logged]).toHaveBeenCalled();
  });

  it.each([
    { status: 'preparing' },
    { status: 'none' },
    { status: 'ready', shareMediaKey: '../k' },
  ] as MediaStatus[])('refuses a bundle that is not ready: %o', async (status) => {
    const { value, download } = ports(status, '');
    await expect(downloadCloudMediaForExport(document([]), () => {}, value)).rejects.toThrow(
      ONLINE_MEDIA_UNAVAILABLE,
    );
    expect(download).not.toHaveBeenCalled();
  });

  it('answers null when the download was cancelled', async () => {
    const { value } = ports(READY, 'output_emb_1.m3u8', null);
    expect(await downloadCloudMediaForExport(document([]), () => {}, value)).toBeNull();
  });
});

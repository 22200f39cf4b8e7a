import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { FakeAudioEngine } from './fake-engine';
import type { AttachOptions } from './hls-source';
import { VideoHost, type OnlinePlayback } from './video-host.svelte';

/** Every HLS attachment made, with the failure callback the host gave it. */
const attached: { url: string; options: AttachOptions }[] = [];
const invoked: { command: string; args: unknown }[] = [];
/** What the probe of the source tells, in the next resolutions. */
const probe: { info: unknown } = { info: null };

vi.mock('./hls-source', () => ({
  attachHlsSource: async (_video: HTMLVideoElement, url: string, options: AttachOptions) => {
    attached.push({ url, options });
    return { engine: 'hls.js', detach: () => {} };
  },
}));

vi.mock('$lib/bridge/events', () => ({ listen: async () => () => {} }));

vi.mock('$lib/bridge/ipc', () => ({
  invoke: async (command: string, args: unknown) => {
    invoked.push({ command, args });
    if (command === 'get_media_server_url') return 'http://127.0.0.1:4242/jeton';
    if (command === 'proxy_resolve_video_for_playback') {
      return {
        kind: 'proxy',
        path: '/cache/proxy/k1/proxy.mp4',
        proxyState: 'cached',
        sourceKey: 'k1',
        videoInfo: probe.info,
        directPlayable: false,
        defaultAudioPlayable: false,
      };
    }
    if (command === 'proxy_start_generation') return 'job-1';
    return null;
  },
}));

const PROXY = 'http://127.0.0.1:4242/jeton/cache/proxy/k1/master.m3u8';
const STREAM = 'http://127.0.0.1:9000/api/v1/projects/p1/media/proxy/k1/master.m3u8';

function project(): ZezeraProject {
  const base = createProject({ name: 'Film', duration: 10, newId: () => 'p1' });
  return {
    ...base,
    video: { ...base.video, source: { ...base.video.source, path: '/films/f.mkv' } as never },
  };
}

function host(online: OnlinePlayback | null = null, saveFound?: () => Promise<unknown>) {
  const open = project();
  const onlinePlayback = vi.fn(async () => online);
  const session = {
    currentProject: open,
    projectId: 'p1',
    updateTimelineSettings: () => {},
    update: () => {},
    keepFound: (change: (document: ZezeraProject) => ZezeraProject) =>
      void (session.currentProject = change(session.currentProject)),
  };
  const videoHost = new VideoHost({
    session,
    selection: () => ({ mode: 'system' }) as never,
    quality: () => 'high',
    jobs: { begin: () => {} },
    engine: new FakeAudioEngine(() => 0),
    ffmpegReady: async () => undefined,
    onlinePlayback,
    saveFound,
  });
  videoHost.attachElement(document.createElement('video'));
  return { videoHost, open, onlinePlayback, session };
}

/** The last attachment fails for good, with hls.js's words and the failure's kind. */
const fail = (message: string, kind: 'codec' | 'other') =>
  attached.at(-1)!.options.onFatalError!(message, kind);

describe('what the probe and the proxy tell of the video', () => {
  afterEach(() => {
    probe.info = null;
    vi.restoreAllMocks();
  });

  it('is kept in the project and written with it, a failed write only logged', async () => {
    const warned: string[] = [];
    vi.spyOn(console, 'warn').mockImplementation((...parts) => void warned.push(parts.join(' ')));
    probe.info = { durationSec: 12, width: 640, height: 360, fps: 25, audioTracks: [] };
    const saveFound = vi.fn(async () => {
      throw new Error('disque plein');
    });
    const { videoHost, open, session } = host(null, saveFound);
    await videoHost.load(open);
    expect(session.currentProject.video.videoInfo).toMatchObject({ durationSec: 12 });
    expect(session.currentProject.video.proxy).toEqual({
      sourceKey: 'k1',
      proxyFilename: 'k1/master.m3u8',
    });
    // Once for the probe, once for the proxy's hint.
    expect(saveFound).toHaveBeenCalledTimes(2);
    await vi.waitFor(() =>
      expect(warned).toContain('[video-loader] autosave après probe échoué: Error: disque plein'),
    );
  });
});

describe('a fatal HLS failure of the shared video', () => {
  let warned: string[];
  beforeEach(() => {
    attached.length = 0;
    invoked.length = 0;
    warned = [];
    vi.spyOn(console, 'warn').mockImplementation((...parts) => void warned.push(parts.join(' ')));
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('of codecs drops a local proxy for a transcode the engine can play', async () => {
    const { videoHost, open } = host();
    await videoHost.load(open);
    await vi.waitFor(() => expect(attached.map((a) => a.url)).toEqual([PROXY]));
    fail('mediaError: bufferIncompatibleCodecsError', 'codec');
    expect(videoHost.src).toBe('');
    await vi.waitFor(() =>
      expect(invoked.find((c) => c.command === 'proxy_start_generation')?.args).toMatchObject({
        args: { sourcePath: '/films/f.mkv', videoOnly: true },
      }),
    );
    expect(warned).toContain(
      '[SharedVideoHost] hls codec error: mediaError: bufferIncompatibleCodecsError',
    );
    expect(videoHost.unreachable).toBe(false);
  });

  it('of the network is tried again after 400 ms and 1.5 s, then told unreachable with why', async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init?: RequestInit) => {
        if (init?.mode === 'no-cors') throw new TypeError('Failed to fetch');
        return { status: 404 };
      }),
    );
    const { videoHost, open } = host();
    await videoHost.load(open);
    await vi.waitFor(() => expect(attached).toHaveLength(1));
    fail('networkError: manifestLoadError', 'other');
    await vi.advanceTimersByTimeAsync(399);
    expect(attached).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attached).toHaveLength(2);
    fail('networkError: manifestLoadError', 'other');
    await vi.advanceTimersByTimeAsync(1500);
    expect(attached).toHaveLength(3);
    fail('networkError: manifestLoadError', 'other');
    expect(videoHost.unreachable).toBe(true);
    await vi.waitFor(() =>
      expect(warned.at(-1)).toMatch(
        /^\[SharedVideoHost\] flux local injoignable \(networkError: manifestLoadError\) : requête lisible : HTTP 404 ; requête opaque : Failed to fetch ; en ligne : (oui|non) ; moteur : /,
      ),
    );
    vi.unstubAllGlobals();
  });

  it('of the online stream asks its access again once, then tells it unreachable', async () => {
    const { videoHost, open, onlinePlayback } = host({
      mode: 'stream',
      masterUrl: STREAM,
      localPath: null,
      bearerToken: 'tok',
    });
    await videoHost.load(open);
    await vi.waitFor(() => expect(attached).toHaveLength(1));
    fail('networkError: manifestLoadError', 'other');
    await vi.waitFor(() => expect(attached).toHaveLength(2));
    expect(onlinePlayback).toHaveBeenCalledTimes(2);
    expect(videoHost.unreachable).toBe(false);
    fail('networkError: manifestLoadError', 'other');
    expect(videoHost.unreachable).toBe(true);
    expect(onlinePlayback).toHaveBeenCalledTimes(2);
  });
});

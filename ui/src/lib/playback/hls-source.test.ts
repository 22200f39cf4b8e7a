import { describe, expect, it } from 'vitest';
import { attachHlsSource, hlsErrorKind, type HlsClass, type HlsErrorData } from './hls-source';

const URL_OF_PROXY =
  'http://127.0.0.1:4242/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9/home/ana/cache/proxy/ab12/master.m3u8';

/** A stand-in for the hls.js class that records what the module does with it. */
function fakeHls(supported = true) {
  const log: string[] = [];
  const errorListeners: ((event: string, data: HlsErrorData) => void)[] = [];
  class FakeHls {
    static readonly Events = { ERROR: 'hlsError' };
    static isSupported() {
      return supported;
    }
    constructor(config?: Record<string, unknown>) {
      log.push(`new ${JSON.stringify(config)}`);
    }
    loadSource(url: string) {
      log.push(`loadSource ${url}`);
    }
    attachMedia(media: HTMLMediaElement) {
      log.push(`attachMedia ${media.tagName}`);
    }
    on(event: string, listener: (event: string, data: HlsErrorData) => void) {
      log.push(`on ${event}`);
      if (event === 'hlsError') errorListeners.push(listener);
    }
    recoverMediaError() {
      log.push('recoverMediaError');
    }
    destroy() {
      log.push('destroy');
    }
  }
  const fail = (data: HlsErrorData) => errorListeners.forEach((l) => l('hlsError', data));
  return { Hls: FakeHls as unknown as HlsClass, log, fail };
}

function videoPlaying(hlsNatively: boolean): HTMLVideoElement {
  const video = document.createElement('video');
  video.canPlayType = (type: string) =>
    hlsNatively && type === 'application/vnd.apple.mpegurl' ? 'maybe' : '';
  return video;
}

describe('attachHlsSource', () => {
  const url = URL_OF_PROXY;

  it('hands the playlist to the engine where it plays HLS but has no Media Source', async () => {
    const fake = fakeHls(false);
    const video = videoPlaying(true);
    const attached = await attachHlsSource(video, url, { loadHls: async () => fake.Hls });
    expect(attached.engine).toBe('native');
    expect(video.getAttribute('src')).toBe(url);
    expect(fake.log).toEqual([]);
    attached.detach();
    expect(video.hasAttribute('src')).toBe(false);
  });

  it('reports a native playback error', async () => {
    const video = videoPlaying(true);
    const errors: string[] = [];
    await attachHlsSource(video, url, {
      loadHls: async () => fakeHls(false).Hls,
      onFatalError: (message, kind) => errors.push(`${kind} ${message}`),
    });
    video.dispatchEvent(new Event('error'));
    expect(errors).toEqual(['other lecture HLS native impossible (code 0)']);
  });

  // An engine's own HLS takes a proxy still being made for a live stream and shows its end.
  for (const hlsNatively of [false, true]) {
    it(`plays through hls.js from the film's start ${hlsNatively ? 'even where the engine plays HLS' : 'where the engine lacks HLS'}, and detaches once`, async () => {
      const fake = fakeHls();
      const video = videoPlaying(hlsNatively);
      const attached = await attachHlsSource(video, url, { loadHls: async () => fake.Hls });
      expect(attached.engine).toBe('hls.js');
      expect(video.hasAttribute('src')).toBe(false);
      expect(fake.log).toEqual([
        'new {"enableWorker":true,"lowLatencyMode":false,"startPosition":0,"maxBufferLength":60}',
        'on hlsError',
        `loadSource ${url}`,
        'attachMedia VIDEO',
      ]);
      attached.detach();
      attached.detach();
      expect(fake.log.filter((entry) => entry === 'destroy')).toHaveLength(1);
    });
  }

  it('gives an online stream its token on its own origin only, even where the engine plays HLS', async () => {
    const configs: Record<string, unknown>[] = [];
    const fake = fakeHls();
    class Recording extends (fake.Hls as unknown as new (c?: Record<string, unknown>) => object) {
      constructor(config?: Record<string, unknown>) {
        super(config);
        configs.push(config ?? {});
      }
    }
    Object.assign(Recording, { Events: fake.Hls.Events, isSupported: () => true });
    const master = 'http://127.0.0.1:9000/api/v1/projects/p/media/proxy/k1/master.m3u8';
    const attached = await attachHlsSource(videoPlaying(true), master, {
      loadHls: async () => Recording as unknown as HlsClass,
      bearerToken: 'tok_abc',
    });
    expect(attached.engine).toBe('hls.js');
    const setup = configs[0].xhrSetup as (xhr: XMLHttpRequest, url: string) => void;
    const headers = (address: string) => {
      const sent: string[] = [];
      setup(
        {
          setRequestHeader: (name: string, value: string) => sent.push(`${name}: ${value}`),
        } as never,
        address,
      );
      return sent;
    };
    expect(headers('output_video.m3u8')).toEqual(['Authorization: Bearer tok_abc']);
    expect(headers('http://127.0.0.1:9000/x/segment_0.ts')).toEqual([
      'Authorization: Bearer tok_abc',
    ]);
    expect(headers('https://storage.example.com/segment_0.ts?sig=1')).toEqual([]);
    expect(headers('http://127.0.0.1:9001/segment_0.ts')).toEqual([]);
  });

  it.each([
    ['networkError', 'manifestLoadError', 'other'],
    ['networkError', 'fragLoadError', 'other'],
    ['mediaError', 'manifestIncompatibleCodecsError', 'codec'],
    ['mediaError', 'bufferIncompatibleCodecsError', 'codec'],
    ['mediaError', 'bufferAddCodecError', 'codec'],
    ['mediaError', 'bufferStalledError', 'media'],
    ['muxError', 'fragParsingError', 'other'],
  ])('tells a fatal %s %s apart as %s', (type, details, kind) => {
    expect(hlsErrorKind({ type, details })).toBe(kind);
  });

  it('ends playback on a fatal hls.js error only, by its kind', async () => {
    const fake = fakeHls();
    const errors: string[] = [];
    const attached = await attachHlsSource(videoPlaying(false), url, {
      loadHls: async () => fake.Hls,
      onFatalError: (message, kind) => errors.push(`${kind} ${message}`),
    });
    fake.fail({ fatal: false, type: 'networkError', details: 'fragLoadError' });
    expect(errors).toEqual([]);
    fake.fail({ fatal: true, type: 'mediaError', details: 'bufferIncompatibleCodecsError' });
    fake.fail({ fatal: true, type: 'networkError', details: 'manifestLoadError' });
    expect(errors).toEqual(['codec mediaError: bufferIncompatibleCodecsError']);
    attached.detach();
    expect(fake.log.filter((entry) => entry === 'destroy')).toHaveLength(1);
  });

  it('lets the player recover from a media error, and gives up on a second one right after', async () => {
    const fake = fakeHls();
    const errors: string[] = [];
    await attachHlsSource(videoPlaying(false), url, {
      loadHls: async () => fake.Hls,
      onFatalError: (message, kind) => errors.push(`${kind} ${message}`),
    });
    fake.fail({ fatal: true, type: 'mediaError', details: 'bufferStalledError' });
    expect(fake.log.at(-1)).toBe('recoverMediaError');
    expect(errors).toEqual([]);
    fake.fail({ fatal: true, type: 'mediaError', details: 'bufferAppendError' });
    expect(errors).toEqual(['other mediaError: bufferAppendError']);
    expect(fake.log.at(-1)).toBe('destroy');
  });

  it('refuses an engine without HLS or Media Source Extensions', async () => {
    const fake = fakeHls(false);
    await expect(
      attachHlsSource(videoPlaying(false), url, { loadHls: async () => fake.Hls }),
    ).rejects.toThrow('Ce navigateur ne sait pas lire les flux HLS.');
    expect(fake.log).toEqual([]);
  });
});

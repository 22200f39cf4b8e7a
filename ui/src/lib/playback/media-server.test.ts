import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { mediaFileUrl } from './media-server';

const BASE = 'http://127.0.0.1:4242/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9';

describe('mediaFileUrl', () => {
  it.each([
    ['/home/ana/cache/proxy/ab12/master.m3u8', '/home/ana/cache/proxy/ab12/master.m3u8'],
    ['/home/ana/Vidéos/film 1.mp4', '/home/ana/Vid%C3%A9os/film%201.mp4'],
    ['/media/a#b/c?d/e%f+g;h.mp4', '/media/a%23b/c%3Fd/e%25f%2Bg%3Bh.mp4'],
    ['C:\\Users\\Me\\clip.mp4', '/C%3A/Users/Me/clip.mp4'],
    ['relative/clip.mp4', '/relative/clip.mp4'],
  ])('%s', (path, encoded) => {
    expect(mediaFileUrl(BASE, path)).toBe(BASE + encoded);
  });
});

describe('mediaServerBase', () => {
  let shell: FakeRuntime;
  beforeEach(() => {
    vi.resetModules();
    shell = new FakeRuntime().install();
  });
  afterEach(uninstallRuntime);

  it('asks the native side once per page', async () => {
    shell.answer('get_media_server_url', () => BASE);
    const { mediaServerBase } = await import('./media-server');
    expect(await Promise.all([mediaServerBase(), mediaServerBase()])).toEqual([BASE, BASE]);
    expect(await mediaServerBase()).toBe(BASE);
    expect(shell.calls.map((call) => call.command)).toEqual(['get_media_server_url']);
  });

  it('asks again after a failure', async () => {
    let failing = true;
    shell.answer('get_media_server_url', () => {
      if (failing) throw 'pas encore';
      return BASE;
    });
    const { mediaServerBase } = await import('./media-server');
    await expect(mediaServerBase()).rejects.toBe('pas encore');
    failing = false;
    expect(await mediaServerBase()).toBe(BASE);
    expect(shell.calls).toHaveLength(2);
  });
});

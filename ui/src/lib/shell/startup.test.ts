import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { ProxyJobs, proxyStatusItem, proxyToastViews } from './proxy-jobs.svelte';
import {
  MIGRATION_FAILED_NOTICE,
  RETIRED_STORAGE_KEYS,
  startMainPage,
  type MainPagePorts,
} from './startup';

const settle = () => new Promise((done) => setTimeout(done, 0));

describe('main page start-up', () => {
  let shell: FakeRuntime;
  let ports: MainPagePorts & { calls: string[] };

  beforeEach(() => {
    shell = new FakeRuntime().install();
    shell.answer('cleanup_separation_cache_orphans', () => null);
    shell.answer('take_startup_notices', () => []);
    const calls: string[] = [];
    ports = {
      calls,
      notify: vi.fn(),
      track: vi.fn(),
      storage: { removeItem: (key) => void calls.push(`remove ${key}`) },
      preloadWorkspace: async () => void calls.push('preload'),
      startOutsideFiles: async () => void calls.push('outside files'),
      receiveSplash: () => {
        calls.push('splash');
        return () => calls.push('splash stopped');
      },
      followProxyJobs: async () => {
        calls.push('proxy');
        return () => calls.push('proxy stopped');
      },
      detectEncoders: async () => void calls.push('encoders'),
    };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    uninstallRuntime();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const commands = () => shell.calls.map((call) => call.command);

  it('cleans the separation cache after a complete migration', async () => {
    shell.answer('get_migration_report', () => null);
    const stop = startMainPage(ports);
    await vi.waitFor(() => expect(commands()).toContain('cleanup_separation_cache_orphans'));
    expect(ports.notify).not.toHaveBeenCalled();
    stop();
  });

  it('shows each start-up notice of the native side once, as a warning', async () => {
    shell.answer('get_migration_report', () => null);
    shell.answer('take_startup_notices', () => ['Liste mise de côté.', 'Autre avis.']);
    const stop = startMainPage(ports);
    await vi.waitFor(() => expect(ports.notify).toHaveBeenCalledTimes(2));
    expect(ports.notify).toHaveBeenNthCalledWith(1, 'Liste mise de côté.', 'warn', 20_000);
    expect(ports.notify).toHaveBeenNthCalledWith(2, 'Autre avis.', 'warn', 20_000);
    stop();
  });

  it('skips the clean-up and warns for 12 s after an incomplete migration', async () => {
    const report = 'x'.repeat(400);
    shell.answer('get_migration_report', () => report);
    const stop = startMainPage(ports);
    await vi.waitFor(() => expect(ports.notify).toHaveBeenCalled());
    expect(ports.notify).toHaveBeenCalledWith(MIGRATION_FAILED_NOTICE, 'error', 12_000);
    expect(ports.track).toHaveBeenCalledWith('data_migration.failed', { message: 'x'.repeat(300) });
    expect(console.warn).toHaveBeenCalledWith(
      '[migration] migration incomplète : ramassage des orphelins ignoré',
    );
    await settle();
    expect(commands()).not.toContain('cleanup_separation_cache_orphans');
    stop();
  });

  it('counts a report that cannot be read as a complete migration', async () => {
    shell.answer('get_migration_report', () => {
      throw 'indisponible';
    });
    const stop = startMainPage(ports);
    await vi.waitFor(() => expect(commands()).toContain('cleanup_separation_cache_orphans'));
    stop();
  });

  it('runs its steps, preloads the workspace after 1.5 s and stops what it started', async () => {
    vi.useFakeTimers();
    shell.answer('get_migration_report', () => null);
    const stop = startMainPage(ports);
    await vi.advanceTimersByTimeAsync(1499);
    expect(ports.calls).not.toContain('preload');
    await vi.advanceTimersByTimeAsync(1);
    expect(ports.calls).toEqual([
      'encoders',
      ...RETIRED_STORAGE_KEYS.map((key) => `remove ${key}`),
      'outside files',
      'splash',
      'proxy',
      'preload',
    ]);
    stop();
    expect(ports.calls.slice(-2)).toEqual(['splash stopped', 'proxy stopped']);
  });

  it('goes on when a step fails', async () => {
    shell.answer('get_migration_report', () => null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    ports.startOutsideFiles = async () => {
      throw new Error('panne');
    };
    const stop = startMainPage(ports);
    await vi.waitFor(() => expect(ports.calls).toContain('proxy'));
    expect(console.error).toHaveBeenCalledWith(
      '[app-start] fichiers de projet :',
      expect.any(Error),
    );
    stop();
  });
});

describe('proxy jobs', () => {
  let now = 0;
  let jobs: ProxyJobs;
  let shell: FakeRuntime;
  beforeEach(() => {
    now = 1_000_000;
    jobs = new ProxyJobs(() => now);
    shell = new FakeRuntime().install();
  });
  afterEach(() => uninstallRuntime());

  const views = (at = now) => proxyToastViews(jobs, at).map((entry) => entry.view);

  it('follows a job from the queue to completion, then hides its toast after 3 s', async () => {
    const stop = await jobs.follow();
    jobs.begin('j1', 'remux-audio', '/films/a.mov');
    shell.fire('proxy:queued', { jobId: 'j1', position: 2 });
    expect(views()).toMatchObject([
      {
        tone: 'queued',
        eyebrow: 'En file',
        title: 'Conversion audio',
        progress: null,
        body: ["En file d'attente · 2 avant"],
      },
    ]);
    expect(proxyStatusItem(jobs)).toMatchObject({ tone: 'queued', progress: null });
    shell.fire('proxy:progress', { jobId: 'j1', percent: 41.6, currentTimeSec: 3, etaSec: 75 });
    expect(views()).toMatchObject([
      { tone: 'progress', eyebrow: 'Audio', progress: 41.6, body: ['42%', 'ETA 1:15'] },
    ]);
    shell.fire('proxy:complete', { jobId: 'j1' });
    expect(views(now + 2999)).toMatchObject([
      {
        tone: 'success',
        eyebrow: 'Terminé',
        progress: 100,
        body: ['Le proxy est prêt : lecture fluide activée.'],
      },
    ]);
    expect(views(now + 3000)).toEqual([]);
    expect(proxyStatusItem(jobs)).toBeNull();
    stop();
    shell.fire('proxy:progress', { jobId: 'j2', percent: 10 });
    expect(jobs.busy).toBe(false);
  });

  it("follows two jobs interleaved: another video's progress leaves the project's job waiting", async () => {
    const stop = await jobs.follow();
    // Another window makes a proxy of b.mov; this page then asks for one of a.mov.
    shell.fire('proxy:progress', { jobId: 'other', sourcePath: '/films/b.mov', percent: 10 });
    shell.fire('proxy:queued', { jobId: 'mine', sourcePath: '/films/a.mov', position: 1 });
    jobs.begin('mine', 'transcode', '/films/a.mov');
    shell.fire('proxy:progress', { jobId: 'other', sourcePath: '/films/b.mov', percent: 20 });
    expect([jobs.runsFor('/films/a.mov'), jobs.runsFor('/films/b.mov')]).toEqual([true, true]);
    expect(views()).toMatchObject([
      { tone: 'progress', progress: 20, body: ['20%', 'ETA -', '+1 en attente'] },
      { tone: 'queued', body: ["En file d'attente · 1 avant"] },
    ]);
    expect(proxyStatusItem(jobs)).toMatchObject({ tone: 'progress', progress: 20 });

    now += 1000;
    shell.fire('proxy:complete', { jobId: 'other' });
    expect([jobs.runsFor('/films/a.mov'), jobs.runsFor('/films/b.mov')]).toEqual([true, false]);
    shell.fire('proxy:progress', { jobId: 'mine', sourcePath: '/films/a.mov', percent: 5 });
    expect(views()).toMatchObject([
      { tone: 'progress', progress: 5, body: ['5%', 'ETA -'] },
      { tone: 'success', title: 'Proxy vidéo' },
    ]);
    now += 2500;
    shell.fire('proxy:complete', { jobId: 'mine' });
    expect(jobs.runsFor('/films/a.mov')).toBe(false);
    // Each ready toast keeps its own 3 s.
    expect(views().map((v) => v.tone)).toEqual(['success', 'success']);
    expect(views(now + 500).map((v) => v.tone)).toEqual(['success']);
    expect(views(now + 3000)).toEqual([]);
    stop();
  });

  it('keeps what early events told of a job, and revives no job that ended before its start', () => {
    // The queue's event can come before the answer that names the job to the page.
    jobs.queued('j1', 1, '/films/a.mov');
    jobs.begin('j1', 'remux-video', '/films/a.mov');
    expect(jobs.current).toMatchObject({ jobId: 'j1', kind: 'remux-video', position: 1 });
    // A job so short that it ended before the answer leaves nothing to wait for.
    jobs.complete('j2');
    jobs.begin('j2', 'transcode', '/films/b.mov');
    jobs.progress({ jobId: 'j2', sourcePath: '/films/b.mov', percent: 100 });
    expect([jobs.runsFor('/films/b.mov'), jobs.jobs.length]).toEqual([false, 1]);
    expect([jobs.runsFor(''), jobs.runsFor('/films/c.mov')]).toEqual([false, false]);
  });

  it('shows an error until closed, but not a cancellation; a ready toast closes alone', () => {
    jobs.progress({ jobId: 'j', percent: 5 });
    expect(views().map((v) => v.body)).toEqual([['5%', 'ETA -']]);
    jobs.fail('j', 'cancelled', 'Annulé');
    expect(views()).toEqual([]);
    jobs.progress({ jobId: 'k', percent: 5 });
    jobs.fail('k', 'ffmpeg', 'e'.repeat(250));
    expect(views()).toMatchObject([{ tone: 'error', eyebrow: 'Erreur', title: 'Proxy vidéo' }]);
    expect(views()[0].body[0]).toBe(`${'e'.repeat(200)}…`);
    expect(proxyStatusItem(jobs)).toMatchObject({ tone: 'error', label: 'Proxy vidéo' });
    jobs.progress({ jobId: 'l', percent: 5 });
    jobs.complete('l');
    jobs.dismissError();
    expect(views().map((v) => v.tone)).toEqual(['success']);
    jobs.dismissCompleted('l');
    expect(views()).toEqual([]);
  });

  it('ignores the completion of a job it does not know', () => {
    jobs.progress({ jobId: 'a', percent: 50 });
    jobs.complete('b');
    expect(jobs.current?.jobId).toBe('a');
    expect(jobs.completed).toEqual([]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime, type InvokeCall } from '$lib/bridge/fake-runtime';
import type { ProjectRecord } from '$lib/projects';
import { NO_ACCOUNT } from './account';
import { byteSize, downloadLine, SplashSequence, StatusLine } from './splash.svelte';
import { deferred } from './test-world';

const UNAVAILABLE = 'Fonction non disponible dans cette version : ffmpeg_ensure_ready';
const PROJECT: ProjectRecord = {
  id: 'p1',
  name: 'Film',
  path: '/films/Film.zezera',
  appDataPath: '$APPDATA/projects/Film_p1.zezera',
  lastOpened: new Date('2024-05-01T09:00:00.000Z'),
  duration: '1min 0s',
  tracksCount: 2,
  videoPath: '',
  status: 'en-preparation',
  kind: 'full',
  isCloud: false,
  createdAt: new Date('2024-04-01T09:00:00.000Z'),
  updatedAt: new Date('2024-05-01T09:00:00.000Z'),
};

let shell: FakeRuntime;

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeRuntime('splashscreen').install();
  shell
    .answer('show_splashscreen_window', () => null)
    .answer('ffmpeg_ensure_ready', () => ({ version: '5.1.6', source: 'system' }))
    .answer('check_for_update_only', () => null)
    .answer('check_and_install_update', () => false)
    .answer('splash_done', () => null);
});
afterEach(() => {
  uninstallRuntime();
  vi.useRealTimers();
});

/** Every value assigned to `key` of `target`, in order. */
function assignments<T extends object, K extends keyof T>(target: T, key: K): T[K][] {
  const seen: T[K][] = [];
  let value = target[key];
  Object.defineProperty(target, key, {
    configurable: true,
    get: () => value,
    set: (next: T[K]) => {
      value = next;
      seen.push(next);
    },
  });
  return seen;
}

function splash(options: Partial<ConstructorParameters<typeof SplashSequence>[0]> = {}) {
  const log = vi.fn();
  const sequence = new SplashSequence({
    loadProjects: async () => [PROJECT],
    account: NO_ACCOUNT,
    appVersion: '1.13.1',
    storage: null,
    log,
    ...options,
  });
  return {
    sequence,
    log,
    statuses: assignments(sequence.status, 'text'),
    progress: assignments(sequence, 'progress'),
    steps: assignments(sequence, 'ffmpeg'),
  };
}

function commands(): string[] {
  return shell.calls.map((call) => call.command);
}

function body(command: string): unknown {
  const call = shell.calls.find((entry: InvokeCall) => entry.command === command);
  return call && JSON.parse(String(call.body));
}

describe('status line', () => {
  it('keeps each text at least 550 ms, a newer waiting text replacing an older one', async () => {
    const line = new StatusLine();
    const shown = assignments(line, 'text');
    line.set('A');
    await vi.advanceTimersByTimeAsync(100);
    line.set('B');
    await vi.advanceTimersByTimeAsync(100);
    line.set('C');
    await vi.advanceTimersByTimeAsync(349);
    expect(shown).toEqual(['A']);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown).toEqual(['A', 'C']);
    await vi.advanceTimersByTimeAsync(2000);
    line.set('D');
    expect(shown).toEqual(['A', 'C', 'D']);
  });
});

describe('sizes of the FFmpeg download card', () => {
  it.each([
    [0, '0,0 KB'],
    [1536, '1,5 KB'],
    [1024 * 1024 - 1, '1 024,0 KB'],
    [1024 * 1024, '1,0 MB'],
    [83_886_080, '80,0 MB'],
  ])('%s bytes: %s', (bytes, text) => {
    expect(byteSize(bytes)).toBe(text);
  });

  it('shows the downloaded size, the total and the percentage', () => {
    expect(downloadLine(5 * 1024 * 1024, 10 * 1024 * 1024)).toBe('5,0 MB / 10,0 MB · 50 %');
  });
});

describe('splash start-up', () => {
  it('with FFmpeg on the PATH goes from 0 to 60 and hands the list over', async () => {
    const { sequence, statuses, progress, steps } = splash();
    const run = sequence.run();
    await vi.runAllTimersAsync();
    await run;

    expect(commands()).toEqual([
      'show_splashscreen_window',
      'ffmpeg_ensure_ready',
      'check_for_update_only',
      'splash_done',
    ]);
    expect(body('check_for_update_only')).toEqual({});
    expect(body('splash_done')).toEqual({
      payload: {
        projects: [
          {
            ...PROJECT,
            lastOpened: '2024-05-01T09:00:00.000Z',
            createdAt: '2024-04-01T09:00:00.000Z',
            updatedAt: '2024-05-01T09:00:00.000Z',
          },
        ],
        currentUser: null,
      },
    });
    expect(progress.slice(0, 2)).toEqual([0, 60]);
    expect(progress.at(-1)).toBe(100);
    expect(steps.map((state) => state.step)).toEqual(['checking', 'ready']);
    // Within 550 ms of the first text, each newer text replaced the one waiting.
    expect(statuses).toEqual(['Vérification de FFmpeg...', 'Prêt']);
    expect([sequence.card, sequence.leaving]).toEqual(['none', true]);
  });

  it('follows the download, integrity check and extraction of FFmpeg', async () => {
    const ready = deferred<unknown>();
    shell.answer('ffmpeg_ensure_ready', () => ready.promise);
    const { sequence, progress, steps } = splash();
    void sequence.run();
    await vi.advanceTimersByTimeAsync(0);
    const mib = 1024 * 1024;
    shell.fire('ffmpeg-progress', { phase: 'checking_path', bytes: null, total: null });
    shell.fire('ffmpeg-progress', { phase: 'downloading', bytes: 0, total: 10 * mib });
    shell.fire('ffmpeg-progress', { phase: 'downloading', bytes: 5 * mib, total: 10 * mib });
    expect(sequence.ffmpeg).toMatchObject({ step: 'downloading', bytes: 5 * mib, total: 10 * mib });
    shell.fire('ffmpeg-progress', { phase: 'verifying', bytes: null, total: null });
    shell.fire('ffmpeg-progress', { phase: 'extracting', bytes: null, total: null });
    await vi.advanceTimersByTimeAsync(600);
    expect(sequence.status.text).toBe('Extraction de FFmpeg...');
    ready.resolve({ version: '8.1.1', source: 'downloaded' });
    await vi.advanceTimersByTimeAsync(0);
    expect(progress.slice(0, 6)).toEqual([0, 0, 28, 56, 58, 60]);
    expect(steps.map((state) => state.step).slice(0, 6)).toEqual([
      'checking',
      'checking',
      'downloading',
      'downloading',
      'verifying',
      'extracting',
    ]);
    expect([...shell.listeners.values()].map((listener) => listener.event)).not.toContain(
      'ffmpeg-progress',
    );
  });

  it('keeps the failure card until "Réessayer", as many times as FFmpeg fails', async () => {
    let attempts = 0;
    shell.answer('ffmpeg_ensure_ready', () => {
      if (++attempts < 3) throw UNAVAILABLE;
      return { version: '5.1.6', source: 'system' };
    });
    const { sequence } = splash();
    const run = sequence.run();
    for (let failure = 1; failure <= 2; failure++) {
      await vi.advanceTimersByTimeAsync(1000);
      expect(sequence.card).toBe('ffmpeg-failed');
      expect(sequence.ffmpeg).toMatchObject({ step: 'error', error: UNAVAILABLE });
      expect(sequence.status.text).toBe("Échec de l'installation de FFmpeg");
      expect(commands()).not.toContain('splash_done');
      sequence.retryFfmpeg();
      expect(sequence.card).toBe('none');
    }
    await vi.runAllTimersAsync();
    await run;
    expect(attempts).toBe(3);
    expect(commands().at(-1)).toBe('splash_done');
  });

  it('goes on when the update check fails, writing it in the log', async () => {
    shell.answer('check_for_update_only', () => {
      throw 'Requête vers https://hôte/latest.json impossible : connexion au serveur impossible';
    });
    const { sequence, log } = splash();
    const run = sequence.run();
    await vi.runAllTimersAsync();
    await run;
    expect(commands().at(-1)).toBe('splash_done');
    expect(commands()).not.toContain('check_and_install_update');
    expect(log).toHaveBeenCalledWith(expect.stringContaining('connexion au serveur impossible'));
  });

  it('waits 4 s at most for an update host that does not answer, then hands over', async () => {
    shell.answer('check_for_update_only', () => new Promise(() => {}));
    const { sequence, log } = splash();
    const run = sequence.run();
    await vi.advanceTimersByTimeAsync(3900);
    expect(commands()).not.toContain('splash_done');
    await vi.advanceTimersByTimeAsync(100);
    expect(log).toHaveBeenCalledWith(expect.stringContaining('pas de réponse en 4 s'));
    await vi.advanceTimersByTimeAsync(3000);
    await run;
    expect(commands().at(-1)).toBe('splash_done');
    expect(commands()).not.toContain('check_and_install_update');
  });

  it('asks the beta channel for a beta version, and installs from it', async () => {
    shell.answer('check_for_update_only', () => '1.14.0-beta.3');
    const { sequence } = splash({ appVersion: '1.14.0-beta.2' });
    const run = sequence.run();
    await vi.runAllTimersAsync();
    await run;
    expect(body('check_for_update_only')).toEqual({ channel: 'beta' });
    expect(body('check_and_install_update')).toEqual({ channel: 'beta' });
  });

  it('shows an update being installed and never hands over', async () => {
    const check = deferred<boolean>();
    shell.answer('check_for_update_only', () => '1.2.3');
    shell.answer('check_and_install_update', () => check.promise);
    const { sequence, statuses, progress } = splash();
    const run = sequence.run();
    await vi.advanceTimersByTimeAsync(1000);
    shell.fire('update-available', { version: '1.2.3' });
    await vi.advanceTimersByTimeAsync(600);
    expect(statuses.at(-1)).toBe('Mise à jour v1.2.3 disponible');
    shell.fire('update-download-progress', { event: 'Started', data: { contentLength: 1000 } });
    shell.fire('update-download-progress', { event: 'Progress', data: { chunkLength: 500 } });
    shell.fire('update-download-progress', { event: 'Progress', data: { chunkLength: 900 } });
    shell.fire('update-download-progress', { event: 'Finished', data: {} });
    check.resolve(true);
    await vi.runAllTimersAsync();
    await run;
    expect(progress.slice(-4)).toEqual([65, 83, 100, 100]);
    expect(statuses.at(-1)).toBe('Redémarrage en cours...');
    expect(commands()).not.toContain('splash_done');
  });

  it('shows the start failure card when the project list cannot be read', async () => {
    const { sequence } = splash({
      loadProjects: () => Promise.reject(new Error('base verrouillée')),
    });
    const run = sequence.run();
    await vi.runAllTimersAsync();
    await run;
    expect(sequence.card).toBe('start-failed');
    expect(sequence.status.text).toBe('Le démarrage a échoué');
    expect(commands()).not.toContain('splash_done');
  });

  it('waits at most 600 ms for the picture of the user it greets', async () => {
    const user = { id: 'u1', name: 'Inès', email: 'ines@example.org', image: 'https://x/ines.png' };
    const loadPicture = vi.fn(() => new Promise<void>(() => {}));
    const { sequence } = splash({
      account: {
        ...NO_ACCOUNT,
        storedToken: async () => 'jeton',
        userOfToken: async () => ({ kind: 'user', user }),
      },
      loadPicture,
    });
    const run = sequence.run();
    await vi.runAllTimersAsync();
    await run;
    expect(loadPicture).toHaveBeenCalledWith('https://x/ines.png');
    expect(sequence.greeting).toBe(true);
    expect(commands()).toContain('splash_done');
  });

  it('greets a signed-in user and hands the user over', async () => {
    const user = { id: 'u1', name: 'Inès', email: 'ines@example.org' };
    const storeName = vi.fn(async () => {});
    const { sequence } = splash({
      account: {
        ...NO_ACCOUNT,
        storedName: async () => 'Inès',
        storedToken: async () => 'jeton',
        userOfToken: async () => ({ kind: 'user', user }),
        storeName,
      },
    });
    const run = sequence.run();
    await vi.runAllTimersAsync();
    await run;
    expect(sequence.greeting).toBe(true);
    expect(storeName).toHaveBeenCalledWith('Inès');
    expect(
      (body('splash_done') as { payload: { currentUser: unknown } }).payload.currentUser,
    ).toEqual(user);
  });
});

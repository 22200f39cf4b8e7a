import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import {
  callerLocation,
  consoleMessage,
  installConsoleForwarding,
  type LogRecord,
} from './console-forward';
import { droppedProject, offersProject, type DragPayload } from './drop';
import { publicationToastView, type PublicationState } from './publication-toast';
import { failedShotToast, runningShotToast, shotsAddedText } from './shot-toast';
import { lazyComponent } from './lazy';
import { toastPlaceIn } from './toast-place.svelte';
import { LatestRead } from './window-controls';
import { installKeyboardGuard, isGuardedKey, NATIVE_AUDIO_ATTRIBUTE } from './keyboard-guard';
import {
  analysisText,
  dockToggleLabel,
  singleItemText,
  statusLayout,
  statusProjectParts,
  type StatusItem,
} from './status-items';

const here = dirname(fileURLToPath(import.meta.url));

describe('status bar', () => {
  const item = (id: string, extra: Partial<StatusItem> = {}): StatusItem => ({
    id,
    label: id,
    progress: 50,
    tone: 'progress',
    active: true,
    ...extra,
  });

  it('puts a failed export first and counts the rest after three chips', () => {
    const items = [
      item('sep'),
      item('center-cut'),
      item('proxy'),
      item('dub-export'),
      item('tr'),
      item('export', { tone: 'error', active: false, progress: null }),
    ];
    const layout = statusLayout(items);
    expect(layout.tone).toBe('error');
    expect(layout.chips.map((chip) => chip.id)).toEqual(['export', 'sep', 'center-cut']);
    expect(layout.more).toBe('+3');
  });

  it.each<[string, StatusItem[], string]>([
    [
      'a queued proxy waits',
      [item('proxy', { tone: 'queued', active: false, progress: null })],
      'queued',
    ],
    ['a finished job succeeds', [item('tr', { tone: 'success', active: false })], 'success'],
    [
      'activity wins over success',
      [item('a', { tone: 'success', active: false }), item('b')],
      'progress',
    ],
  ])('%s', (_, items, tone) => {
    expect(statusLayout(items).tone).toBe(tone);
    expect(statusLayout(items).more).toBeNull();
  });

  it.each<[Partial<StatusItem>, string]>([
    [{ label: 'Proxy vidéo', progress: 41.6 }, 'Proxy vidéo · 42 %'],
    [
      { label: 'Export du doublage', progress: 10, eta: '2 min' },
      'Export du doublage · 10 % · 2 min',
    ],
    [{ label: 'Proxy vidéo', progress: null }, 'Proxy vidéo'],
  ])('one item reads %j as %s', (extra, text) => {
    expect(singleItemText(item('x', extra))).toBe(text);
  });

  it.each<[string, { dirty: boolean; exportView: boolean; liveCollaboration: boolean }, string[]]>([
    [
      'unsaved',
      { dirty: true, exportView: false, liveCollaboration: false },
      ['Film', '00:01:05:00 · 25 fps', 'non enregistré'],
    ],
    [
      'in a live room',
      { dirty: true, exportView: false, liveCollaboration: true },
      ['Film', '00:01:05:00 · 25 fps'],
    ],
    ['in the export view', { dirty: false, exportView: true, liveCollaboration: false }, ['Film']],
  ])('the project reads, %s, %j', (_, options, parts) => {
    const project = {
      name: 'Film',
      video: { source: { duration: 65, fps: 25 } },
      timeline: { totalDuration: 0 },
    };
    expect(statusProjectParts(project, options)).toEqual(parts);
  });

  it.each<[number, string]>([
    [30000 / 1001, '00:01:00:00 · 29,97 fps'],
    [24000 / 1001, '00:01:00:00 · 23,976 fps'],
    [50, '00:01:00:00 · 50 fps'],
  ])('a film at %d frames a second reads its rate in French form: %s', (fps, text) => {
    const project = {
      name: 'Film',
      video: { source: { duration: 60, fps } },
      timeline: { totalDuration: 0 },
    };
    const options = { dirty: false, exportView: false, liveCollaboration: false };
    expect(statusProjectParts(project, options)).toEqual(['Film', text]);
  });

  it.each<[{ running: boolean; done: number; total: number }, ReturnType<typeof analysisText>]>([
    [
      { running: true, done: 3, total: 12 },
      { text: 'Analyse grammaire… 3/12', percent: 25 },
    ],
    [
      { running: true, done: 0, total: 1500 },
      { text: 'Analyse grammaire… 0/1\u202f500', percent: 0 },
    ],
    [{ running: true, done: 0, total: 0 }, null],
    [{ running: false, done: 4, total: 4 }, null],
  ])('the background analysis %j reads %j', (check, shown) => {
    expect(analysisText(check)).toEqual(shown);
  });

  it('labels the dock toggle by its state', () => {
    expect(dockToggleLabel(true)).toBe('Réduire les notifications');
    expect(dockToggleLabel(false)).toBe('Afficher les notifications');
  });
});

describe('presentation-link toast', () => {
  const job = (extra: Partial<PublicationState>): PublicationState => ({
    phase: 'idle',
    progress: -1,
    error: null,
    ...extra,
  });
  it.each<[string, PublicationState, Partial<ReturnType<typeof publicationToastView>> | null]>([
    ['idle', job({}), null],
    [
      'rendering, progress unknown',
      job({ phase: 'export' }),
      {
        eyebrow: 'Export de la vidéo',
        tone: 'progress',
        progress: null,
        spinner: true,
        icon: 'loader',
        running: true,
      },
    ],
    [
      'uploading',
      job({ phase: 'upload', progress: 0.426 }),
      { eyebrow: 'Téléversement', progress: 43 },
    ],
    [
      'failed',
      job({ phase: 'error', error: 'Envoi refusé' }),
      {
        eyebrow: 'Erreur',
        tone: 'error',
        icon: 'warning',
        body: ['Envoi refusé', 'Rouvrez « Publier un lien de présentation… » pour réessayer.'],
      },
    ],
    [
      'cancelled',
      job({ phase: 'error', error: 'Publication annulée.' }),
      { eyebrow: 'Annulée', tone: 'queued', icon: 'info', body: ['Publication annulée.'] },
    ],
    [
      'done',
      job({ phase: 'done', progress: 1 }),
      {
        eyebrow: 'Terminé',
        tone: 'success',
        progress: 100,
        icon: 'check',
        running: false,
        body: ['Votre lien de présentation est prêt.'],
      },
    ],
  ])('%s', (_, state, expected) => {
    const view = publicationToastView(state, 'Publication annulée.');
    if (expected === null) expect(view).toBeNull();
    else expect(view).toMatchObject({ title: 'Lien de présentation', ...expected });
  });
});

describe('shot-detection toast', () => {
  it.each<[number, string]>([
    [0, '0 plans détectés et ajoutés.'],
    [1, '1 plan détecté et ajouté.'],
    [12, '12 plans détectés et ajoutés.'],
  ])('%d found reads %s', (count, text) => expect(shotsAddedText(count)).toBe(text));

  it('says how far the analysis went and what it found', () => {
    const view = runningShotToast({
      running: true,
      progress: 0.254,
      foundCount: 1,
      duration: 120,
      fps: 25,
    });
    expect(view).toMatchObject({
      eyebrow: 'Analyse',
      progress: 25,
      tone: 'progress',
      spinner: true,
    });
    expect(view.body).toEqual(['25% · 00:00:30:12 / 00:02:00:00', '1 plan']);
  });

  it('cuts a long error to 200 characters', () => {
    const view = failedShotToast('x'.repeat(250));
    expect([view.eyebrow, view.tone, view.progress, view.body[0].length]).toEqual([
      'Erreur',
      'error',
      null,
      201,
    ]);
  });
});

describe('keyboard guard', () => {
  let stop: () => void;
  beforeEach(() => {
    document.body.innerHTML = `
      <button id="button">b</button><a id="link" href="#x">l</a>
      <input id="text" /><input id="check" type="checkbox" /><textarea id="area"></textarea>
      <select id="select"><option>a</option></select><div id="editable" contenteditable="true"></div>
      <div ${NATIVE_AUDIO_ATTRIBUTE}><button id="audio">a</button></div>`;
    stop = installKeyboardGuard(document);
  });
  afterEach(() => stop());

  it.each<[string, string, boolean]>([
    ['button', ' ', true],
    ['link', ' ', true],
    ['check', ' ', true],
    ['button', 'Tab', true],
    ['button', 'Enter', false],
    ['text', ' ', false],
    ['text', 'Tab', false],
    ['area', ' ', false],
    ['select', ' ', false],
    ['editable', ' ', false],
    ['audio', ' ', false],
    ['audio', 'Tab', false],
  ])('on #%s the key %j is stopped: %s', (id, key, stopped) => {
    const target = document.getElementById(id)!;
    expect(isGuardedKey({ key, code: key === ' ' ? 'Space' : key, target })).toBe(stopped);
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(stopped);
  });

  it('keeps a focused button from being pressed by the space bar', () => {
    const button = document.getElementById('button')!;
    const pressed = vi.fn();
    button.addEventListener('click', pressed);
    button.focus();
    for (const type of ['keydown', 'keyup']) {
      const event = new KeyboardEvent(type, { key: ' ', bubbles: true, cancelable: true });
      if (button.dispatchEvent(event) && type === 'keyup') button.click();
    }
    expect(pressed).not.toHaveBeenCalled();
  });
});

describe('console forwarding', () => {
  it.each<[unknown[], string]>([
    [['texte', 2, { a: 1 }], 'texte 2 {"a":1}'],
    [['Authorization: Bearer abc.def'], 'Authorization: Bearer ***'],
    [['jeton', 'Bearer eyJabcdefghijklmnop'], 'jeton Bearer ***'],
    [[undefined], 'undefined'],
  ])('writes %j as %j', (args, line) => {
    expect(consoleMessage(args)).toBe(line);
  });

  it('writes what cannot be serialised as such, and errors as their stack', () => {
    const cycle: Record<string, unknown> = {};
    cycle.self = cycle;
    expect(consoleMessage([cycle])).toBe('[objet non sérialisable]');
    const error = new Error('panne');
    error.stack = 'Error: panne\n    at somewhere (a.js:1:2)';
    expect(consoleMessage([error])).toBe(error.stack);
  });

  it.each<[string, string]>([
    [
      'Error\n    at console.log (app.js:1:1)\n    at loadProjects (http://x/_app/page.js:10:5)',
      'loadProjects (http://x/_app/page.js:10:5)',
    ],
    [
      'Error\n    at console.log (app.js:1:1)\n    at http://x/a.js:3:4',
      '<anonymous> (http://x/a.js:3:4)',
    ],
    ['log@http://x/app.js:1:1\nsave@http://x/page.js:7:9', 'save (http://x/page.js:7:9)'],
    ['log@http://x/app.js:1:1\n@http://x/page.js:7:9', '<anonymous> (http://x/page.js:7:9)'],
    ['', '<anonymous>'],
  ])('finds the caller in %j', (stack, location) => {
    expect(callerLocation(stack, 1)).toBe(location);
  });

  it('forwards every console function with its level, after doing what it did, once per page', async () => {
    const records: LogRecord[] = [];
    const seen: string[] = [];
    const methods = ['log', 'info', 'warn', 'error', 'debug'] as const;
    const target = {
      console: Object.fromEntries(
        methods.map((m) => [m, (...a: unknown[]) => seen.push(`${m}:${a[0]}`)]),
      ),
      addEventListener: () => {},
      location: { pathname: '/' },
    } as unknown as Window & typeof globalThis;
    const sink = async (record: LogRecord) => void records.push(record);
    installConsoleForwarding(target, sink);
    installConsoleForwarding(target, sink);
    for (const method of methods) target.console[method](`${method} token: "secret"`);
    expect(seen).toEqual(methods.map((m) => `${m}:${m} token: "secret"`));
    expect(records.map((r) => [r.level, r.message])).toEqual([
      [3, 'log token: "***"'],
      [3, 'info token: "***"'],
      [4, 'warn token: "***"'],
      [5, 'error token: "***"'],
      [2, 'debug token: "***"'],
    ]);
    expect(records[0].location).not.toBe('');
  });

  it('ignores a failed send', async () => {
    const target = {
      console: { log: () => {}, info: () => {}, warn: () => {}, error: () => {}, debug: () => {} },
      addEventListener: () => {},
      location: { pathname: '/' },
    } as unknown as Window & typeof globalThis;
    installConsoleForwarding(target, () => Promise.reject(new Error('hors ligne')));
    expect(() => target.console.error('x')).not.toThrow();
  });
});

describe('boot hooks of the page', () => {
  const html = readFileSync(join(here, '../../app.html'), 'utf8');
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  let shell: FakeRuntime;
  let logged: { level: number; message: string; location: string }[];

  beforeEach(() => {
    logged = [];
    shell = new FakeRuntime().install();
    shell.answer('plugin:log|log', (call) => void logged.push(JSON.parse(call.body as string)));
  });
  afterEach(() => uninstallRuntime());

  function violation(blockedURI: string, effectiveDirective: string, disposition = 'enforce') {
    const event = new Event('securitypolicyviolation');
    Object.assign(event, { blockedURI, effectiveDirective, disposition });
    document.dispatchEvent(event);
  }

  it.each<[string, 'light' | 'dark', string]>([
    ['light', 'light', 'rgb(241, 239, 253)'],
    ['dark', 'dark', 'rgb(8, 9, 15)'],
    ['nonsense', 'dark', 'rgb(8, 9, 15)'],
  ])('paints the stored theme %s before the page loads', (stored, theme) => {
    localStorage.setItem('ve-theme', stored);
    new Function(scripts[0])();
    expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
  });

  describe('error hook', () => {
    // Listeners stay for the page's life: installed once, as the page does.
    beforeAll(() => new Function(scripts[1])());

    it('reports each refused address once, by origin, and never a user path', async () => {
      violation('https://cdn.example.org/lib.js?x=1', 'script-src-elem');
      violation('https://cdn.example.org/other.js', 'script-src-elem');
      violation('file:///home/anna/Films/secret.mp4', 'media-src', 'report');
      violation('', 'style-src-attr');
      await vi.waitFor(() => expect(logged).toHaveLength(3));
      expect(logged.map((entry) => [entry.level, entry.message])).toEqual([
        [4, '[csp] violation script-src-elem https://cdn.example.org'],
        [4, '[csp] violation media-src file: (report-only)'],
        [4, '[csp] violation style-src-attr inline'],
      ]);
    });

    it('logs page errors and rejections with the boot tag and the page path', async () => {
      window.dispatchEvent(
        Object.assign(new Event('error'), { message: 'boom', filename: 'a.js', lineno: 3 }),
      );
      window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'refus' }));
      await vi.waitFor(() => expect(logged).toHaveLength(2));
      expect(logged).toEqual([
        { level: 5, message: '[boot-error] window.onerror: boom @ a.js:3', location: '/' },
        { level: 5, message: '[boot-error] unhandledrejection: refus', location: '/' },
      ]);
    });
  });
});

describe('project file drop', () => {
  it.each<[unknown, boolean, string | null]>([
    [{ paths: ['/films/Episode.ZEZERA'] }, true, '/films/Episode.ZEZERA'],
    [{ paths: ['/films/clip.mp4'] }, false, null],
    [{ paths: ['/films/clip.mp4', '/a/Un.zezerapkg', '/a/Deux.zezera'] }, true, '/a/Un.zezerapkg'],
    [{ paths: [42, '/a/b.zezera'] }, true, '/a/b.zezera'],
    [{}, false, null],
    [null, false, null],
  ])('%j shows the overlay: %s, opens %s', (payload, shows, opened) => {
    const drag = payload as DragPayload;
    expect(offersProject(drag)).toBe(shows);
    expect(droppedProject(drag)).toBe(opened);
  });
});

describe('latest window read', () => {
  it('lands only the newest read, and none after it stops', async () => {
    const landed: boolean[] = [];
    const reader = new LatestRead<boolean>((value) => landed.push(value));
    let answerFirst!: (value: boolean) => void;
    const first = reader.read(() => new Promise((done) => (answerFirst = done)));
    const second = reader.read(async () => true);
    await second;
    answerFirst(false);
    await first;
    expect(landed).toEqual([true]);
    reader.stop();
    await reader.read(async () => false);
    expect(landed).toEqual([true]);
  });
});

describe('floating components loaded later', () => {
  it('gives the loaded component, or logs a failed load and gives none', async () => {
    const component = () => 'toast';
    expect(await lazyComponent(async () => ({ default: component }))).toBe(component);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('chunk missing');
    expect(await lazyComponent(() => Promise.reject(failure))).toBeNull();
    expect(logged).toHaveBeenCalledWith('[lazy-mount] chargement différé échoué :', failure);
    logged.mockRestore();
  });
});

describe('the toast column in an area', () => {
  // The column keeps to the area's corner and room: past it, it scrolls instead of spilling
  // over what lies around (the band, the transport, the status bar).
  it.each([
    [
      'the picture of a 1280 × 720 editor, top corner',
      { top: 173, right: 900, bottom: 340, width: 545, height: 167 },
      'top-end',
      { top: 173, right: 380, bottom: 380, maxWidth: 545, maxHeight: 167 },
    ],
    [
      'a workspace down to the status bar, bottom corner',
      { top: 130, right: 1280, bottom: 692, width: 1280, height: 562 },
      'bottom-end',
      { top: 130, right: 0, bottom: 28, maxWidth: 1280, maxHeight: 562 },
    ],
    [
      'an area partly out of the window',
      { top: -20, right: 1300, bottom: 740, width: 1300, height: 760 },
      'bottom-end',
      { top: 0, right: 0, bottom: 0, maxWidth: 1300, maxHeight: 760 },
    ],
  ] as const)('%s', (_case, area, corner, place) => {
    expect(toastPlaceIn(area, corner, { width: 1280, height: 720 })).toEqual({ corner, ...place });
  });
});

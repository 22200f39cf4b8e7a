import { gestureStarted, noGesture } from '$lib/editor/gesture-activity';
import { describe, expect, test, vi } from 'vitest';
import type { Phrase } from '$lib/document/types';
import { MemoryFileSystem } from '$lib/settings/memory-file-system';
import { segmentsWithSuggestion } from './apply-suggestion';
import { CorrectionsCache, isSafeProjectId } from './corrections-cache';
import { Corrections, type CorrectionsPorts } from './corrections.svelte';
import type { SpellClient } from './spell-client.svelte';
import type { CachedIssue } from './words';

const SETTINGS = '/data/settings';

function phrase(id: string, segments: [string, number, number][]): Phrase {
  return {
    id,
    startTime: segments[0][1],
    endTime: segments.at(-1)![2],
    startTC: '00:00:00:00',
    endTC: '00:00:01:00',
    text: segments.map(([t]) => t).join(''),
    roleId: 'r1',
    trackId: 0,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: segments.map(([text, startTime, endTime]) => ({ text, startTime, endTime })),
  };
}

describe('the corrections cache file', () => {
  const versions = { spell: 'fr-dict-3:new', grammar: 'lt6.6-jre17-fr1:same' };
  const stored = (spellVersion: string) =>
    JSON.stringify({
      spellVersion,
      grammarVersion: 'lt6.6-jre17-fr1:same',
      entries: {
        'Bonjour.': { s: [{ start: 0, end: 1, word: 'B', suggestions: [] }] },
        'Il va a Paris.': {
          s: [],
          g: [{ start: 6, end: 7, word: 'a', suggestions: ['à'], ruleId: 'A' }],
        },
        'Texte supprimé.': { s: [] },
      },
    });

  function cacheOn(fs: MemoryFileSystem, warn = vi.fn()) {
    return new CorrectionsCache({
      fs,
      pathOf: (id) => `${SETTINGS}/corrections/${id}.json`,
      versions: () => versions,
      writable: () => true,
      saveDelayMs: 1,
      warn,
    });
  }

  test('another dictionary version drops spelling results but keeps grammar, and only texts of the project stay', async () => {
    const fs = new MemoryFileSystem({
      [`${SETTINGS}/corrections/p1.json`]: stored('fr-dict-3:old'),
    });
    const cache = cacheOn(fs);
    await cache.bind('p1', new Set(['Bonjour.', 'Il va a Paris.']));
    expect(cache.cached('s', 'Bonjour.')).toBeUndefined();
    expect(cache.cached('g', 'Il va a Paris.')?.[0].word).toBe('a');
    expect(cache.cached('s', 'Texte supprimé.')).toBeUndefined();
  });

  test('results are stored, shared while running and saved with the current versions', async () => {
    const fs = new MemoryFileSystem();
    const cache = cacheOn(fs);
    await cache.bind('p1', new Set());
    let calls = 0;
    const compute = async (): Promise<CachedIssue[]> => {
      calls += 1;
      return [{ start: 0, end: 3, word: 'abc', suggestions: [] }];
    };
    const [a, b] = await Promise.all([
      cache.cachedCheck('s', 'abc', compute),
      cache.cachedCheck('s', 'abc', compute),
    ]);
    expect(a).toBe(b);
    expect(calls).toBe(1);
    await cache.flush();
    const saved = JSON.parse(fs.files.get(`${SETTINGS}/corrections/p1.json`)!);
    expect(saved.spellVersion).toBe(versions.spell);
    expect(saved.entries.abc.s[0].word).toBe('abc');
  });

  test('a result computed before an invalidation is not stored', async () => {
    const cache = cacheOn(new MemoryFileSystem());
    await cache.bind('p1', new Set());
    let finish!: (issues: CachedIssue[]) => void;
    const running = cache.cachedCheck('g', 'x', () => new Promise((r) => (finish = r)));
    cache.forgetKind('g');
    finish([]);
    await running;
    expect(cache.cached('g', 'x')).toBeUndefined();
  });

  test.each(['../../evil', 'a/b', 'a\\b', 'c:x', '..', '.', '', 'x\u0000y'])(
    'the project id %j never becomes a path',
    async (id) => {
      expect(isSafeProjectId(id)).toBe(false);
      const fs = new MemoryFileSystem();
      const warn = vi.fn();
      const cache = cacheOn(fs, warn);
      await cache.bind(id, new Set(['t']));
      await cache.cachedCheck('s', 't', async () => []);
      await cache.flush();
      expect(fs.writes).toEqual([]);
      expect(warn).toHaveBeenCalled();
    },
  );

  test('ordinary ids are accepted', () => {
    expect(['p1', '0b1d5c3e-7d44-4f5e-9a55-0f6cfa1e2a11', 'projet.v2'].every(isSafeProjectId)).toBe(
      true,
    );
  });
});

describe('a suggestion applied to a phrase', () => {
  test('a word over two segments leaves the suggestion in the first', () => {
    const p = phrase('p', [
      ['Il va a', 0, 1],
      ['ller loin', 1, 2],
    ]);
    const segments = segmentsWithSuggestion(p, { start: 6, end: 11, word: 'aller' }, 'partir');
    expect(segments?.map((s) => [s.text, s.startTime, s.endTime])).toEqual([
      ['Il va partir', 0, 1],
      [' loin', 1, 2],
    ]);
  });

  test('a segment left empty goes, and styles follow the text', () => {
    const p = phrase('p', [
      ['Bon ', 0, 1],
      ['jourr', 1, 2],
    ]);
    p.segments[1].runs = [{ start: 0, end: 5, bold: true }];
    const segments = segmentsWithSuggestion(p, { start: 4, end: 9, word: 'jourr' }, 'jour');
    expect(segments?.map((s) => s.text)).toEqual(['Bon ', 'jour']);
    expect(segments?.[1].runs).toEqual([{ start: 0, end: 4, bold: true }]);
    const whole = segmentsWithSuggestion(
      phrase('q', [
        ['ab', 0, 1],
        ['cd', 1, 2],
      ]),
      { start: 1, end: 4, word: 'bcd' },
      'X',
    );
    expect(whole?.map((s) => s.text)).toEqual(['aX']);
  });

  test('nothing happens when the text no longer holds the word', () => {
    const p = phrase('p', [['Bonjour', 0, 1]]);
    expect(segmentsWithSuggestion(p, { start: 0, end: 3, word: 'Sal' }, 'x')).toBeNull();
  });
});

/** The service on memory files, a scripted spell checker and a recorded native side. */
function world(
  options: {
    installed?: boolean;
    flagged?: string[];
    stored?: Record<string, string>;
    /** The dictionary loads when this resolves (at once by default). */
    loaded?: Promise<void>;
    idle?: () => Promise<void>;
  } = {},
) {
  const fs = new MemoryFileSystem();
  const storage = new Map<string, string>(Object.entries(options.stored ?? {}));
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const flagged = new Set(options.flagged ?? []);
  let spellChecks = 0;
  const loaded = options.loaded ?? Promise.resolve();
  const spell = {
    ready: options.loaded === undefined,
    whenReady: () => loaded,
    start: () => {},
    check: async (text: string, known: readonly string[]) => {
      spellChecks += 1;
      return text
        .split(' ')
        .map((word) => ({ word, start: text.indexOf(word) }))
        .filter(({ word }) => flagged.has(word) && !known.includes(word.toLowerCase()))
        .map(({ word, start }) => ({ start, end: start + word.length, word, suggestions: [] }));
    },
  } as unknown as SpellClient;
  const ports: CorrectionsPorts = {
    invoke: async <T>(command: string, args?: Record<string, unknown>) => {
      calls.push({ command, args });
      if (command === 'grammar_runtime_status')
        return { installed: options.installed ?? false, neededBytes: 182_000_000 } as T;
      if (command === 'grammar_ensure_runtime') {
        listeners.get('grammar://verify-progress')?.({ percent: 100 });
        return null as T;
      }
      if (command === 'grammar_check') {
        const disabled = args?.disabledRules as string[];
        const matches = disabled.includes('A_ACCENT')
          ? []
          : [
              {
                offset: 6,
                length: 1,
                message: 'a / à',
                replacements: [{ value: 'à' }],
                rule: { id: 'A_ACCENT' },
              },
            ];
        return JSON.stringify({ matches }) as T;
      }
      return null as T;
    },
    listen: async (event, handler) => {
      listeners.set(event, handler as (payload: unknown) => void);
      return () => listeners.delete(event);
    },
    fs,
    settingsPath: (name) => `${SETTINGS}/${name}`,
    writable: () => true,
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
    },
    spell,
    processors: 8,
    idle: options.idle,
  };
  return {
    corrections: new Corrections(ports),
    spell,
    fs,
    storage,
    calls,
    spellChecks: () => spellChecks,
  };
}

describe('the corrections service', () => {
  test('role names and session-ignored words are never flagged', async () => {
    const { corrections } = world({ flagged: ['Kraz', 'Zorg'] });
    await corrections.bindProject('p1', []);
    corrections.setRoleNames(['Kraz-Moulak']);
    expect((await corrections.checkSpelling('Kraz et Zorg')).map((i) => i.word)).toEqual(['Zorg']);
    corrections.ignoreWordForSession('ZORG');
    expect(await corrections.checkSpelling('Kraz et Zorg')).toEqual([]);
  });

  test('adding Vlastrom stores vlastrom and clears the cached spelling results', async () => {
    const { corrections, fs, spellChecks } = world({ flagged: ['Vlastrom'] });
    await corrections.bindProject('p1', [phrase('a', [['Vlastrom parle', 0, 1]])]);
    const before = await corrections.checkSpelling('Vlastrom parle');
    expect(before.map((i) => [i.id, i.type])).toEqual([['spelling:0:8', 'spelling']]);
    const checksBefore = spellChecks();
    corrections.addDictionaryWord('Vlastrom');
    await vi.waitFor(() =>
      expect(JSON.parse(fs.files.get(`${SETTINGS}/custom-dictionary.json`) ?? '[]')).toEqual([
        'vlastrom',
      ]),
    );
    expect(await corrections.checkSpelling('Vlastrom parle')).toEqual([]);
    expect(spellChecks()).toBeGreaterThan(checksBefore);
  });

  test('switching grammar on without the runtime asks first; cancelling leaves it off', async () => {
    const { corrections, storage } = world();
    await corrections.enableGrammar();
    expect(corrections.grammarRuntime.phase).toBe('confirm');
    expect(corrections.grammarRuntime.neededBytes).toBe(182_000_000);
    corrections.cancelGrammarInstall();
    expect(corrections.grammarRuntime.phase).toBe('idle');
    expect(corrections.grammarEnabled).toBe(false);
    expect(storage.get('velmiran.grammar.enabled')).toBeUndefined();
  });

  test('grammar left on by an earlier session checks again once its runtime is found', async () => {
    const { corrections, calls } = world({
      installed: true,
      stored: { 'velmiran.grammar.enabled': '1' },
    });
    expect(corrections.grammarEnabled).toBe(true);
    await corrections.bindProject('p1', []);
    expect(corrections.grammarRuntime.installed).toBe(true);
    expect((await corrections.checkText('Il va a Paris.')).map((i) => i.type)).toEqual(['grammar']);
    expect(calls.filter((c) => c.command === 'grammar_runtime_status')).toHaveLength(1);
  });

  test('installing follows the progress events, then grammar is on and checked', async () => {
    const { corrections, storage, calls } = world();
    await corrections.bindProject('p1', []);
    await corrections.installGrammarRuntime();
    expect(corrections.grammarRuntime).toMatchObject({
      installed: true,
      phase: 'idle',
      percent: 100,
    });
    expect(storage.get('velmiran.grammar.enabled')).toBe('1');
    const issues = await corrections.checkText('Il va a Paris.');
    expect(issues.map((i) => [i.type, i.word, i.ruleId])).toEqual([['grammar', 'a', 'A_ACCENT']]);
    expect(calls.find((c) => c.command === 'grammar_check')?.args).toEqual({
      text: 'Il va a Paris.',
      disabledRules: [],
    });
  });

  test('an ignored rule reaches the server and its issues go after the rescan', async () => {
    const { corrections, calls, fs } = world({ installed: true });
    await corrections.bindProject('p1', [phrase('a', [['Il va a Paris.', 0, 1]])]);
    await corrections.enableGrammar();
    expect(await corrections.checkGrammar('Il va a Paris.')).toHaveLength(1);
    corrections.ignoreGrammarRule('A_ACCENT', 'a / à');
    expect(await corrections.checkGrammar('Il va a Paris.')).toEqual([]);
    expect(calls.filter((c) => c.command === 'grammar_check').at(-1)?.args?.disabledRules).toEqual([
      'A_ACCENT',
    ]);
    await vi.waitFor(() =>
      expect(JSON.parse(fs.files.get(`${SETTINGS}/ignored-grammar-rules.json`) ?? '[]')).toEqual([
        { ruleId: 'A_ACCENT', label: 'a / à' },
      ]),
    );
  });

  test('the project scan waits while a band gesture is in progress, and goes on at its end', async () => {
    const { corrections, spellChecks } = world({ flagged: ['maisonn'], idle: noGesture });
    const endGesture = gestureStarted();
    const texts = ['la maisonn', 'la maison', 'un mot'];
    const scan = corrections.followProject({
      id: 'p1',
      phrases: texts.map((text, i) => phrase(`p${i}`, [[text, i, i + 1]])),
    });
    await vi.waitFor(() => expect(corrections.projectCheck.running).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(spellChecks()).toBe(0);
    endGesture();
    await scan;
    expect(spellChecks()).toBe(3);
    expect(corrections.projectCheck).toEqual({ running: false, phase: 'idle', total: 0, done: 0 });
  });

  test('an opened project is scanned at once; its changes and its closing start no scan', async () => {
    const { corrections, spellChecks } = world({ flagged: ['maisonn'] });
    const first = [phrase('a', [['la maisonn', 0, 1]]), phrase('b', [['la maison', 1, 2]])];
    await corrections.followProject({ id: 'p1', phrases: first });
    expect(spellChecks()).toBe(2);
    expect(corrections.cache.cached('s', 'la maisonn')).toHaveLength(1);
    expect(corrections.projectCheck).toEqual({ running: false, phase: 'idle', total: 0, done: 0 });

    await corrections.runCorrectionsScan(first);
    expect(Object.keys(corrections.scan.results)).toEqual(['a']);
    await corrections.followProject({ id: 'p1', phrases: [...first, phrase('c', [['un', 2, 3]])] });
    expect(spellChecks()).toBe(2);
    expect(Object.keys(corrections.scan.results)).toEqual(['a']);

    await corrections.followProject({ id: 'p2', phrases: [phrase('d', [['deux mots', 0, 1]])] });
    expect(corrections.scan.status).toBe('idle');
    expect(corrections.scan.results).toEqual({});
    expect(spellChecks()).toBe(3);
    await corrections.followProject(null);
    expect(corrections.cache.cached('s', 'deux mots')).toBeUndefined();
  });

  test('the first project is scanned however long the dictionary takes to load', async () => {
    let load = () => {};
    const { corrections, spell } = world({
      flagged: ['maisonn'],
      loaded: new Promise<void>((resolve) => (load = resolve)),
    });
    const scanned = corrections.followProject({
      id: 'p1',
      phrases: [phrase('a', [['la maisonn', 0, 1]])],
    });
    // The dictionary is ready only after a long load (a first start on a busy machine).
    vi.useFakeTimers();
    try {
      await vi.advanceTimersByTimeAsync(15_000);
      (spell as unknown as { ready: boolean }).ready = true;
      load();
      await vi.advanceTimersByTimeAsync(0);
      await scanned;
    } finally {
      vi.useRealTimers();
    }
    expect(corrections.cache.cached('s', 'la maisonn')).toHaveLength(1);
  });

  test('the panel scan keeps only phrases with issues and counts them', async () => {
    const { corrections } = world({ flagged: ['maisonn'] });
    const phrases = [
      phrase('a', [['la maisonn', 0, 1]]),
      phrase('b', [['la maison', 1, 2]]),
      phrase('c', [['  ', 2, 3]]),
    ];
    await corrections.bindProject('p1', phrases);
    expect(await corrections.runCorrectionsScan(phrases)).toBe(1);
    expect(corrections.scan.status).toBe('done');
    expect(corrections.scan.processed).toBe(3);
    expect(Object.keys(corrections.scan.results)).toEqual(['a']);
  });
});

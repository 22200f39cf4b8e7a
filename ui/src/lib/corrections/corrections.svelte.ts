/*
 * Spelling and grammar of the phrase texts: the switches, the user's dictionary and ignored
 * words and rules, the grammar runtime's installation, the combined check of one text, the scan
 * of a whole project and the "Corrections" panel's scan. Results go through the per-project
 * cache.
 */
import type { Phrase } from '$lib/document/types';
import type { FileSystem } from '$lib/settings/file-system';
import { JsonFileWriter } from '$lib/settings/json-writer';
import { CorrectionsCache, type CheckKind } from './corrections-cache';
import {
  normalisedList,
  parseDictionary,
  withReplacedWord,
  withWord,
  withoutWord,
} from './dictionary';
import {
  grammarIssues,
  grammarPoolSize,
  parseIgnoredRules,
  runPool,
  sortedRules,
  type IgnoredRule,
} from './grammar';
import type { SpellClient } from './spell-client.svelte';
import {
  grammarVersion,
  mergedIssues,
  normaliseWord,
  roleNameWords,
  spellVersion,
  withType,
  type Issue,
} from './words';

export const SPELL_ENABLED_KEY = 'velmiran.spellcheck.enabled';
export const GRAMMAR_ENABLED_KEY = 'velmiran.grammar.enabled';
export const DICTIONARY_FILE = 'custom-dictionary.json';
export const IGNORED_RULES_FILE = 'ignored-grammar-rules.json';

export type GrammarPhase =
  'idle' | 'confirm' | 'downloading' | 'verifying' | 'installing' | 'error';

export interface GrammarRuntimeState {
  installed: boolean;
  phase: GrammarPhase;
  percent: number;
  neededBytes: number;
  error: string | null;
}

export interface ProjectCheckState {
  running: boolean;
  phase: 'idle' | 'spelling' | 'grammar';
  total: number;
  done: number;
}

export interface CorrectionsScan {
  status: 'idle' | 'scanning' | 'done' | 'cancelled';
  processed: number;
  total: number;
  results: Record<string, Issue[]>;
}

/** What the corrections need of the program around them. */
export interface CorrectionsPorts {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  fs: FileSystem;
  /** "$APPDATA/settings/<name>". */
  settingsPath(name: string): string;
  /** Only the main window writes the settings files. */
  writable(): boolean;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  spell: SpellClient;
  processors?: number;
  warn?(message: string): void;
  /** Resolves when no gesture of the user's is in progress: the project scan waits for it. */
  idle?(): Promise<void>;
}

const INSTALL_EVENTS: [string, GrammarPhase][] = [
  ['grammar://runtime-download-progress', 'downloading'],
  ['grammar://verify-progress', 'verifying'],
  ['grammar://install-progress', 'installing'],
];

export class Corrections {
  spellEnabled = $state(true);
  grammarEnabled = $state(false);
  dictionary: readonly string[] = $state.raw([]);
  ignoredRules: readonly IgnoredRule[] = $state.raw([]);
  grammarRuntime: GrammarRuntimeState = $state({
    installed: false,
    phase: 'idle',
    percent: 0,
    neededBytes: 0,
    error: null,
  });
  /** Bumped whenever cached results were dropped: panels check again. */
  refresh = $state(0);
  projectCheck: ProjectCheckState = $state({ running: false, phase: 'idle', total: 0, done: 0 });
  scan: CorrectionsScan = $state({ status: 'idle', processed: 0, total: 0, results: {} });

  readonly cache: CorrectionsCache;
  #ignoredWords = new Set<string>();
  #roleWords = new Set<string>();
  #started = false;
  #loaded: Promise<void> | null = null;
  #project: { id: string; phrases: readonly Phrase[] } | null = null;
  #followed: string | null = null;
  #projectRun = 0;
  #scanRun = 0;
  #dictionaryWriter: JsonFileWriter;
  #rulesWriter: JsonFileWriter;

  constructor(private readonly ports: CorrectionsPorts) {
    this.spellEnabled = ports.storage.getItem(SPELL_ENABLED_KEY) !== '0';
    this.grammarEnabled = ports.storage.getItem(GRAMMAR_ENABLED_KEY) === '1';
    this.cache = new CorrectionsCache({
      fs: ports.fs,
      pathOf: (id) => ports.settingsPath(`corrections/${id}.json`),
      versions: () => this.versions(),
      writable: ports.writable,
      warn: ports.warn,
    });
    const writer = (name: string) =>
      new JsonFileWriter({
        fs: ports.fs,
        path: ports.settingsPath(name),
        tag: '[corrections]',
        writable: ports.writable,
      });
    this.#dictionaryWriter = writer(DICTIONARY_FILE);
    this.#rulesWriter = writer(IGNORED_RULES_FILE);
  }

  get spellReady(): boolean {
    return this.ports.spell.ready;
  }

  versions(): { spell: string; grammar: string } {
    return {
      spell: spellVersion(this.dictionary),
      grammar: grammarVersion(this.ignoredRules.map((r) => r.ruleId)),
    };
  }

  /**
   * Starts the spelling worker and reads the dictionary and ignored rules, once; with grammar
   * left on by an earlier session, asks whether its runtime is still installed.
   */
  start(): Promise<void> {
    if (!this.#started) {
      this.#started = true;
      this.ports.spell.start();
      this.#loaded = Promise.all([
        this.#readSetting(DICTIONARY_FILE).then((t) => (this.dictionary = parseDictionary(t))),
        this.#readSetting(IGNORED_RULES_FILE).then(
          (t) => (this.ignoredRules = parseIgnoredRules(t)),
        ),
        this.grammarEnabled ? this.refreshGrammarRuntime().catch(() => null) : null,
      ]).then(() => undefined);
    }
    return this.#loaded ?? Promise.resolve();
  }

  // ——— the project ———

  /**
   * Follows the session's project. Another project resets the panel, binds the cache to it and
   * scans it at once (a failure ends that silently); changes of the same project only keep its
   * phrases; no project cancels the scan, resets the panel and releases the cache.
   */
  async followProject(project: { id: string; phrases: readonly Phrase[] } | null): Promise<void> {
    const id = project?.id ?? null;
    if (id === this.#followed) {
      if (project) this.updatePhrases(project.phrases);
      return;
    }
    this.#followed = id;
    this.resetCorrectionsScan();
    if (!project) {
      await this.unbindProject();
      return;
    }
    try {
      await this.bindProject(project.id, project.phrases);
      if (this.#followed === id && this.#project) await this.scanProject(this.#project.phrases);
    } catch (error) {
      this.#warn(`[corrections] analyse du projet impossible: ${String(error)}`);
    }
  }

  /** Binds the cache to the open project. */
  async bindProject(id: string, phrases: readonly Phrase[]): Promise<void> {
    await this.start();
    this.#project = { id, phrases };
    await this.cache.bind(id, new Set(phrases.map((p) => p.text)));
  }

  /** Keeps the phrases the project scan reads up to date. */
  updatePhrases(phrases: readonly Phrase[]): void {
    if (this.#project) this.#project = { ...this.#project, phrases };
  }

  async unbindProject(): Promise<void> {
    this.cancelProjectScan();
    this.#project = null;
    await this.cache.unbind();
  }

  setRoleNames(names: readonly string[]): void {
    this.#roleWords = roleNameWords(names);
  }

  // ——— checks ———

  async checkSpelling(text: string): Promise<Issue[]> {
    if (!this.spellEnabled || !this.ports.spell.ready) return [];
    try {
      const found = await this.cache.cachedCheck('s', text, () =>
        this.ports.spell.check(text, this.dictionary),
      );
      return found
        .filter((issue) => !this.#isIgnored(issue.word))
        .map((issue) => withType(issue, 'spelling'));
    } catch (error) {
      this.#warn(`[spellcheck] analyse échouée: ${String(error)}`);
      return [];
    }
  }

  get grammarActive(): boolean {
    return this.grammarEnabled && this.grammarRuntime.installed;
  }

  async checkGrammar(text: string): Promise<Issue[]> {
    if (!this.grammarActive || !text.trim()) return [];
    try {
      const found = await this.cache.cachedCheck('g', text, async () =>
        grammarIssues(
          await this.ports.invoke<string>('grammar_check', {
            text,
            disabledRules: this.ignoredRules.map((r) => r.ruleId),
          }),
          text,
        ),
      );
      return found
        .filter((issue) => !this.#ignoredWords.has(normaliseWord(issue.word)))
        .map((issue) => withType(issue, 'grammar'));
    } catch {
      return [];
    }
  }

  /** Spelling (handed to `early` as soon as known), then grammar; merged by position. */
  async checkText(text: string, early?: (issues: Issue[]) => void): Promise<Issue[]> {
    const spelling = await this.checkSpelling(text);
    early?.(spelling);
    if (!this.grammarActive) return spelling;
    return mergedIssues(spelling, await this.checkGrammar(text));
  }

  #isIgnored(word: string): boolean {
    const normal = normaliseWord(word);
    return this.#ignoredWords.has(normal) || this.#roleWords.has(normal);
  }

  // ——— dictionary, ignored words and rules ———

  addDictionaryWord(word: string): void {
    this.#setDictionary(withWord(this.dictionary, word));
  }

  removeDictionaryWord(word: string): void {
    this.#setDictionary(withoutWord(this.dictionary, word));
  }

  replaceDictionaryWord(old: string, next: string): void {
    this.#setDictionary(withReplacedWord(this.dictionary, old, next));
  }

  clearDictionary(): void {
    this.#setDictionary(this.dictionary.length ? [] : this.dictionary);
  }

  ignoreWordForSession(word: string): void {
    const normal = normaliseWord(word);
    if (!normal || this.#ignoredWords.has(normal)) return;
    this.#ignoredWords.add(normal);
    this.refresh += 1;
  }

  ignoreGrammarRule(ruleId: string, label?: string): void {
    if (!ruleId || this.ignoredRules.some((r) => r.ruleId === ruleId)) return;
    this.#setRules(sortedRules([...this.ignoredRules, { ruleId, label: label || ruleId }]));
  }

  restoreGrammarRule(ruleId: string): void {
    if (!this.ignoredRules.some((r) => r.ruleId === ruleId)) return;
    this.#setRules(this.ignoredRules.filter((r) => r.ruleId !== ruleId));
  }

  clearIgnoredGrammarRules(): void {
    if (this.ignoredRules.length) this.#setRules([]);
  }

  #setDictionary(next: readonly string[]): void {
    if (next === this.dictionary) return;
    this.dictionary = normalisedList(next);
    this.#dictionaryWriter.write(this.dictionary);
    this.#invalidate('s');
  }

  #setRules(next: readonly IgnoredRule[]): void {
    this.ignoredRules = next;
    this.#rulesWriter.write(next);
    this.#invalidate('g');
  }

  #invalidate(kind: CheckKind): void {
    this.cache.forgetKind(kind);
    this.refresh += 1;
    if (this.#project) void this.scanProject(this.#project.phrases);
  }

  // ——— switches and the grammar runtime ———

  setSpellcheckEnabled(on: boolean): void {
    this.spellEnabled = on;
    this.ports.storage.setItem(SPELL_ENABLED_KEY, on ? '1' : '0');
    this.refresh += 1;
  }

  #setGrammarSwitch(on: boolean): void {
    this.grammarEnabled = on;
    this.ports.storage.setItem(GRAMMAR_ENABLED_KEY, on ? '1' : '0');
    this.refresh += 1;
  }

  async refreshGrammarRuntime(): Promise<{ installed: boolean; neededBytes: number }> {
    const status = await this.ports.invoke<{ installed: boolean; neededBytes: number }>(
      'grammar_runtime_status',
    );
    this.grammarRuntime.installed = status.installed;
    this.grammarRuntime.neededBytes = status.neededBytes;
    return status;
  }

  /** On when installed; else the installation dialog opens. */
  async enableGrammar(): Promise<void> {
    try {
      const status = await this.refreshGrammarRuntime();
      if (status.installed) {
        this.#setGrammarSwitch(true);
        if (this.#project) void this.scanProject(this.#project.phrases);
        return;
      }
    } catch (error) {
      this.#warn(`[grammar] état du moteur illisible: ${String(error)}`);
    }
    this.grammarRuntime.phase = 'confirm';
    this.grammarRuntime.error = null;
  }

  cancelGrammarInstall(): void {
    this.grammarRuntime.phase = 'idle';
    this.grammarRuntime.error = null;
  }

  async installGrammarRuntime(): Promise<void> {
    const runtime = this.grammarRuntime;
    runtime.phase = 'downloading';
    runtime.percent = 0;
    runtime.error = null;
    const stops = await Promise.all(
      INSTALL_EVENTS.map(([event, phase]) =>
        this.ports.listen<{ percent?: number }>(event, (payload) => {
          runtime.phase = phase;
          runtime.percent = Number(payload?.percent) || 0;
        }),
      ),
    );
    try {
      await this.ports.invoke('grammar_ensure_runtime');
      runtime.installed = true;
      runtime.phase = 'idle';
      this.#setGrammarSwitch(true);
      if (this.#project) void this.scanProject(this.#project.phrases);
    } catch (error) {
      runtime.phase = 'error';
      runtime.error =
        typeof error === 'string' ? error : String((error as Error)?.message ?? error);
    } finally {
      for (const stop of stops) stop();
    }
  }

  disableGrammar(): void {
    this.#setGrammarSwitch(false);
    this.ports.invoke('grammar_stop').catch(() => undefined);
  }

  // ——— the project scan ———

  /** Fills the cache for every text of the project; each call supersedes the previous one. */
  async scanProject(phrases: readonly Phrase[]): Promise<void> {
    const run = ++this.#projectRun;
    const stopped = () => run !== this.#projectRun;
    const texts = [...new Set(phrases.map((p) => p.text).filter((t) => t.trim()))];
    this.projectCheck = { running: true, phase: 'spelling', total: texts.length, done: 0 };
    // However long the dictionary takes to load the first time, the scan waits for it.
    await this.ports.spell.whenReady();
    if (stopped()) return;
    for (const text of texts) {
      await this.ports.idle?.();
      if (stopped()) return;
      await this.checkSpelling(text);
      this.projectCheck.done += 1;
    }
    if (this.grammarActive) {
      const missing = texts.filter((text) => !this.cache.cached('g', text));
      this.projectCheck = { running: true, phase: 'grammar', total: missing.length, done: 0 };
      await runPool(
        missing,
        grammarPoolSize(this.ports.processors),
        async (text) => {
          await this.ports.idle?.();
          if (stopped()) return;
          await this.checkGrammar(text);
          if (!stopped()) this.projectCheck.done += 1;
        },
        stopped,
      );
    }
    if (!stopped()) this.projectCheck = { running: false, phase: 'idle', total: 0, done: 0 };
  }

  cancelProjectScan(): void {
    this.#projectRun += 1;
    this.projectCheck = { running: false, phase: 'idle', total: 0, done: 0 };
  }

  // ——— the "Corrections" panel ———

  /** Checks each phrase, keeping those with issues; a forced scan checks the texts anew. */
  async runCorrectionsScan(phrases: readonly Phrase[], force = false): Promise<number> {
    const run = ++this.#scanRun;
    const stopped = () => run !== this.#scanRun;
    if (force) this.cache.forgetTexts(phrases.map((p) => p.text));
    this.scan = { status: 'scanning', processed: 0, total: phrases.length, results: {} };
    await runPool(
      phrases,
      grammarPoolSize(this.ports.processors),
      async (phrase) => {
        const issues = phrase.text.trim() ? await this.checkText(phrase.text) : [];
        if (stopped()) return;
        if (issues.length) this.scan.results[phrase.id] = issues;
        this.scan.processed += 1;
      },
      stopped,
    );
    if (stopped()) return 0;
    this.scan.status = 'done';
    return Object.values(this.scan.results).reduce((n, list) => n + list.length, 0);
  }

  cancelCorrectionsScan(): void {
    this.#scanRun += 1;
    this.scan.status = 'cancelled';
  }

  resetCorrectionsScan(): void {
    this.#scanRun += 1;
    this.scan = { status: 'idle', processed: 0, total: 0, results: {} };
  }

  setPhraseIssues(phraseId: string, issues: Issue[]): void {
    if (issues.length) this.scan.results[phraseId] = issues;
    else delete this.scan.results[phraseId];
  }

  async #readSetting(name: string): Promise<string | null> {
    const path = this.ports.settingsPath(name);
    try {
      return (await this.ports.fs.exists(path)) ? await this.ports.fs.readText(path) : null;
    } catch {
      return null;
    }
  }

  #warn(message: string): void {
    (this.ports.warn ?? console.warn)(message);
  }
}

import { describe, expect, it, vi } from 'vitest';
import { FIXED_NOW, fixedNow, rawFixture, readFixture } from './fixtures/read';
import {
  migrateProject,
  migrateProjectAsync,
  parseProject,
  loadProject,
  ProjectLoadError,
  ProjectVersionTooNewError,
  serializeProject,
  type MigrationHooks,
} from './index';

const CURRENT = 'project-2.7.0.zezera';
const ADAPTED = 'project-3.0.0.zezera';
const LEGACY = 'project-legacy-2.5.0.zezera';

type Raw = Record<string, any>;

function edited(name: string, edit: (doc: Raw) => void): Raw {
  const doc = rawFixture(name);
  edit(doc);
  return doc;
}

function migrate(doc: unknown, hooks: MigrationHooks = { warn: () => {} }) {
  return migrateProject(doc, { hooks, now: fixedNow });
}

function phrase(id: string, startTime: number, endTime: number, extra: Raw = {}): Raw {
  return {
    id,
    startTime,
    endTime,
    startTC: '',
    endTC: '',
    text: 'x',
    roleId: 'a1000000-0000-4000-8000-000000000001',
    trackId: 0,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    ...extra,
  };
}

function loadError(run: () => unknown): ProjectLoadError {
  try {
    run();
  } catch (error) {
    if (error instanceof ProjectLoadError) return error;
    throw error;
  }
  throw new Error('no ProjectLoadError was thrown');
}

describe('version rules', () => {
  const tooNew = (version: string) =>
    `Ce projet a été créé avec une version plus récente de Velmiran (format ${version}). Mettez à jour l'application pour l'ouvrir.`;
  const unsupported = 'Ce format de projet nécessite une version plus récente de Velmiran.';

  it.each([
    { stored: '3.9.9', adapted: false, version: '3.9.9' },
    { stored: '3.0.0', adapted: true, version: '3.0.0' },
    { stored: '1.0.0', adapted: false, version: '2.7.0' },
    { stored: '2.8.0', adapted: false, version: '2.8.0' },
    { stored: '2.7.1', adapted: false, version: '2.7.1' },
    { stored: '2.7.0', adapted: false, version: '2.7.0' },
    { stored: '2.6.9', adapted: false, version: '2.7.0' },
    { stored: '2.8.0', adapted: true, version: '3.0.0' },
    { stored: '2.7.0', adapted: true, version: '3.0.0' },
    { stored: '2', adapted: false, version: '2.7.0' },
  ])('$stored (adaptation: $adapted) loads as $version', ({ stored, adapted, version }) => {
    const doc = rawFixture(adapted ? ADAPTED : CURRENT);
    doc.metadata.version = stored;
    const project = migrate(doc);
    expect(project.metadata.version).toBe(version);
    const changed = stored !== version;
    expect(project.metadata.updatedAt).toEqual(
      changed ? FIXED_NOW : new Date(doc.metadata.updatedAt),
    );
  });

  it.each([
    { stored: '4.0.0', message: tooNew('4.0.0'), tooNewError: true },
    { stored: '10.1', message: tooNew('10.1'), tooNewError: true },
    { stored: 'x.1.0', message: unsupported, tooNewError: false },
    { stored: '-1.0.0', message: unsupported, tooNewError: false },
  ])('$stored is refused', ({ stored, message, tooNewError }) => {
    const doc = edited(CURRENT, (d) => (d.metadata.version = stored));
    const error = loadError(() => migrate(doc));
    expect(error.message).toBe(message);
    expect(error instanceof ProjectVersionTooNewError).toBe(tooNewError);
    if (error instanceof ProjectVersionTooNewError) expect(error.fileVersion).toBe(stored);
  });

  it('refuses a too-new document before looking at its structure', () => {
    const error = loadError(() => migrate({ metadata: { version: '5.0.0' } }));
    expect(error).toBeInstanceOf(ProjectVersionTooNewError);
  });
});

describe('parse and structure', () => {
  it.each([
    ['file', "Le fichier de projet n'est pas un JSON valide : "],
    ['open', 'Fichier projet corrompu : '],
  ] as const)('invalid JSON (%s) says in French what is wrong', (context, lead) => {
    const error = loadError(() => parseProject('{"metadata": ', { context }));
    expect(error.kind).toBe('invalid-json');
    expect(error.message).toBe(`${lead}le texte s'arrête avant la fin`);
  });

  const broken: [string, (doc: Raw) => void][] = [
    ['no metadata id', (d) => (d.metadata.id = '')],
    ['no name', (d) => delete d.metadata.name],
    ['no version', (d) => delete d.metadata.version],
    ['no video', (d) => delete d.video],
    ['timeline null', (d) => (d.timeline = null)],
    ['export not an object', (d) => (d.export = 1)],
    ['ui a list', (d) => (d.ui = [])],
    ['phrases not a list', (d) => (d.phrases = {})],
    ['roles missing', (d) => delete d.roles],
    ['bookmarks missing', (d) => delete d.bookmarks],
    ['a phrase that is not an object', (d) => d.phrases.push(null)],
    ['a role that is not an object', (d) => d.roles.push('Léa')],
    ['not an object at all', (d) => Object.keys(d).forEach((key) => delete d[key])],
  ];

  it.each(broken)('%s: refused with the caller’s structure message', (_why, edit) => {
    const text = JSON.stringify(edited(CURRENT, edit));
    expect(loadError(() => parseProject(text)).message).toBe(
      'Le fichier de projet a une structure invalide',
    );
    expect(loadError(() => parseProject(text, { context: 'open' })).message).toBe(
      'Le fichier projet a une structure invalide',
    );
  });

  it('refuses a document nested deeper than any can be, as it refuses a broken one', () => {
    // Copying it would exhaust the stack.
    const deep = '{"x":'.repeat(100_000) + '{}' + '}'.repeat(100_000);
    const text = JSON.stringify(edited(CURRENT, (d) => (d.ui.deep = 'DEEP'))).replace(
      '"DEEP"',
      deep,
    );
    const error = loadError(() => parseProject(text));
    expect(error.kind).toBe('invalid-structure');
    expect(error.message).toBe('Le fichier de projet a une structure invalide');
  });

  it('refuses a JSON value that is not a document', () => {
    expect(loadError(() => parseProject('null')).kind).toBe('invalid-structure');
  });

  it('a failed adaptation check fails the load with its message', () => {
    const doc = edited(ADAPTED, (d) => (d.adaptation.versions[0].cues = []));
    const error = loadError(() => migrate(doc));
    expect(error.kind).toBe('invalid-adaptation');
    expect(error.message).toBe('Les liens source sont manquants.');
  });
});

describe('migration of an old document', () => {
  it('gives the document the format rules describe', () => {
    const project = parseProject(readFixture(LEGACY), {
      hooks: { warn: () => {} },
      now: fixedNow,
    });
    expect(serializeProject(project)).toBe(readFixture('project-legacy-2.5.0.migrated.zezera'));
  });

  it('hands the legacy blocks off in the background and logs the moved phrases', async () => {
    const importLegacyExport = vi.fn();
    const saveWaveformCache = vi.fn();
    const warn = vi.fn();
    const raw = rawFixture(LEGACY);
    migrate(raw, { importLegacyExport, saveWaveformCache, warn });
    expect(importLegacyExport).not.toHaveBeenCalled();
    await Promise.resolve();
    await Promise.resolve();
    expect(importLegacyExport).toHaveBeenCalledWith(raw.export);
    expect(saveWaveformCache).toHaveBeenCalledWith({
      projectId: raw.metadata.id,
      payload: raw.waveformCache,
    });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toContain('1');
  });

  it('a failing hand-off never fails the load', async () => {
    const warn = vi.fn();
    const project = migrate(rawFixture(LEGACY), {
      importLegacyExport: () => {
        throw new Error('disque plein');
      },
      saveWaveformCache: () => Promise.reject('write waveform cache: refusé'),
      warn,
    });
    expect(project.export).toEqual({ outputFilename: 'old.mp4' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const lines = warn.mock.calls.map(([line]) => line).join('\n');
    expect(lines).toContain('disque plein');
    expect(lines).toContain('write waveform cache: refusé');
  });

  it('never changes its input', () => {
    const raw = rawFixture(LEGACY);
    const before = structuredClone(raw);
    migrate(raw);
    expect(raw).toEqual(before);
  });

  it('a migrated document migrates to itself', () => {
    const once = migrate(rawFixture(LEGACY));
    expect(serializeProject(migrate(once))).toBe(serializeProject(once));
  });
});

describe('phrase normalisation', () => {
  const formatting = { isBold: true, isItalic: false, hasUnderline: true };
  const cases: { why: string; phrase: Raw; segments: Raw[] }[] = [
    {
      why: 'no segments: one from the phrase and its formatting',
      phrase: phrase('p', 2, 4, { text: 'Salut', formatting }),
      segments: [
        { text: 'Salut', startTime: 2, endTime: 4, bold: true, italic: false, underline: true },
      ],
    },
    {
      why: 'an empty list: the same',
      phrase: phrase('p', 2, 4, { text: 'Salut', segments: [] }),
      segments: [
        { text: 'Salut', startTime: 2, endTime: 4, bold: false, italic: false, underline: false },
      ],
    },
    {
      why: 'first segment without an end: one merged segment on the phrase times',
      phrase: phrase('p', 2, 4, {
        segments: [
          { text: 'Bon', startTime: 2, italic: true },
          { text: 'jour', startTime: 3, endTime: 4 },
        ],
      }),
      segments: [{ text: 'Bonjour', startTime: 2, italic: true, endTime: 4 }],
    },
    {
      why: 'a span of 0-10 s inside a phrase of 2-4 s is remapped proportionally',
      phrase: phrase('p', 2, 4, {
        segments: [
          { text: 'a', startTime: 0, endTime: 5 },
          { text: 'b', startTime: 5, endTime: 10 },
        ],
      }),
      segments: [
        { text: 'a', startTime: 2, endTime: 3 },
        { text: 'b', startTime: 3, endTime: 4 },
      ],
    },
    {
      why: 'a span that starts before the phrase is remapped too',
      phrase: phrase('p', 10, 12, {
        segments: [
          { text: 'a', startTime: 9, endTime: 10 },
          { text: 'b', startTime: 10, endTime: 11 },
        ],
      }),
      segments: [
        { text: 'a', startTime: 10, endTime: 11 },
        { text: 'b', startTime: 11, endTime: 12 },
      ],
    },
    {
      why: 'a span of zero length is clamped into the phrase',
      phrase: phrase('p', 2, 4, { segments: [{ text: 'a', startTime: 6, endTime: 6 }] }),
      segments: [{ text: 'a', startTime: 4, endTime: 4 }],
    },
    {
      why: 'a span within 1e-9 s of the phrase stays as it is',
      phrase: phrase('p', 2, 4, { segments: [{ text: 'a', startTime: 2, endTime: 4 + 5e-10 }] }),
      segments: [{ text: 'a', startTime: 2, endTime: 4 + 5e-10 }],
    },
  ];

  it.each(cases)('$why', ({ phrase: input, segments }) => {
    const doc = edited(CURRENT, (d) => (d.phrases = [{ ...input, sign: 'RI' }]));
    const [result] = migrate(doc).phrases;
    expect(result.segments).toStrictEqual(segments);
    expect('sign' in result).toBe(false);
  });

  it('normalises the phrases of adaptation versions too', () => {
    const doc = edited(ADAPTED, (d) => delete d.adaptation.versions[0].phrases[0].segments);
    const [version] = migrate(doc).adaptation!.versions;
    expect(version.phrases[0].segments).toStrictEqual([
      { text: 'Goodbye', startTime: 5, endTime: 7, bold: false, italic: false, underline: false },
    ]);
  });
});

describe('tracks', () => {
  const track = (name: string, extra: Raw = {}) => ({ id: 3, name, height: 40, ...extra });

  it('a document with 10 tracks keeps 8 and moves the phrases of tracks 8 and 9 to track 7', () => {
    const warn = vi.fn();
    const doc = edited(CURRENT, (d) => {
      d.timeline.tracks = Array.from({ length: 10 }, (_, i) => track(`T${i}`));
      d.phrases = [8, 9, 2].map((trackId, i) =>
        phrase(`p${i}`, i, i + 1, {
          trackId,
          segments: [{ text: 'x', startTime: i, endTime: i + 1 }],
        }),
      );
    });
    const project = migrate(doc, { warn });
    expect(project.timeline.tracks.map((t) => [t.id, t.name])).toEqual(
      Array.from({ length: 8 }, (_, i) => [i, `T${i}`]),
    );
    expect(project.phrases.map((p) => p.trackId)).toEqual([7, 7, 2]);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it.each([
    { why: 'no list', tracks: undefined },
    { why: 'an empty list', tracks: [] },
  ])('$why gives one track "Piste 1"', ({ tracks }) => {
    const doc = edited(CURRENT, (d) => {
      d.timeline.tracks = tracks;
      d.phrases = [];
    });
    expect(migrate(doc).timeline.tracks).toStrictEqual([
      { id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 },
    ]);
  });

  const narrator = 'a1000000-0000-4000-8000-000000000001';
  it.each([
    { why: 'own name kept', stored: track('Dialogues'), name: 'Dialogues', roleId: undefined },
    { why: 'empty name', stored: track(''), name: 'Piste 2', roleId: undefined },
    { why: 'not a text', stored: track(7 as never), name: 'Piste 2', roleId: undefined },
    {
      why: 'named after a role it lost',
      stored: track('Léa', { roleId: 'gone' }),
      name: 'Piste 2',
      roleId: undefined,
    },
    {
      why: 'named after a role it lost, but custom',
      stored: track('Léa', { roleId: 'gone', nameIsCustom: true }),
      name: 'Léa',
      roleId: undefined,
    },
    {
      why: 'named after a role it keeps',
      stored: track('Léa', { roleId: narrator }),
      name: 'Léa',
      roleId: narrator,
    },
  ])('name rule: $why', ({ stored, name, roleId }) => {
    const doc = edited(CURRENT, (d) => (d.timeline.tracks[1] = stored));
    const rebuilt = migrate(doc).timeline.tracks[1];
    expect(rebuilt.name).toBe(name);
    expect(rebuilt.roleId).toBe(roleId);
  });

  it('rebuilds each track from its known fields', () => {
    const doc = edited(CURRENT, (d) => {
      d.timeline.tracks[0] = {
        id: 9,
        name: 'A',
        isVisible: false,
        isLocked: true,
        height: '56px',
        color: 3,
        nameIsCustom: 'yes',
        colorIsCustom: false,
        extra: true,
      };
    });
    expect(migrate(doc).timeline.tracks[0]).toStrictEqual({
      id: 0,
      name: 'A',
      isVisible: true,
      isLocked: false,
      height: 56,
    });
  });

  it.each([
    { trackId: -1, moved: true },
    { trackId: 2, moved: true },
    { trackId: 0.5, moved: true },
    { trackId: '1', moved: true },
    { trackId: null, moved: true },
    { trackId: 0, moved: false },
    { trackId: 1, moved: false },
  ])('phrase on track $trackId moved: $moved', ({ trackId, moved }) => {
    const doc = edited(CURRENT, (d) => (d.phrases[1].trackId = trackId));
    expect(migrate(doc).phrases[1].trackId).toBe(moved ? 1 : trackId);
  });
});

describe('roles', () => {
  it('two roles with the same id: only the first survives', () => {
    const doc = edited(CURRENT, (d) => d.roles.push({ ...d.roles[0], name: 'Copie' }));
    const project = migrate(doc);
    expect(project.roles.map((r) => r.name)).toEqual(['Narrateur', 'Léa']);
  });

  it('role categories lose their repeats too', () => {
    const doc = edited(CURRENT, (d) =>
      d.roleCategories.push({ ...d.roleCategories[0], name: 'Bis' }, { name: 'Sans id' }),
    );
    expect(migrate(doc).roleCategories!.map((c) => c.name)).toEqual(['Principaux', 'Sans id']);
  });

  it.each([
    ['Sans-serif', 'Arial, Helvetica, sans-serif'],
    ['Serif', "Georgia, 'Times New Roman', serif"],
    ['Monospace', "'Courier New', Courier, monospace"],
    ['Condensed', "'Arial Narrow', Arial, sans-serif"],
    ['Rounded', 'Verdana, Geneva, sans-serif'],
    ['serif', 'serif'],
    ['constructor', 'constructor'],
    ['Courier', 'Courier'],
  ])('font %s becomes %s', (font, stack) => {
    const doc = edited(CURRENT, (d) => (d.roles[0].font = font));
    expect(migrate(doc).roles[0].font).toBe(stack);
  });

  it.each([false, undefined])('a role with isVisible %s becomes visible', (isVisible) => {
    const doc = edited(CURRENT, (d) => (d.roles[1].isVisible = isVisible));
    expect(migrate(doc).roles[1].isVisible).toBe(true);
  });
});

describe('sections', () => {
  const embedded = (audioIndex: number) => ({
    entries: [{ source: { kind: 'embedded', audioIndex }, gain: 1 }],
  });
  const audioTrack = (audioIndex: number, isDefault: boolean) => ({
    audioIndex,
    codec: 'aac',
    language: 'fra',
    channels: 2,
    channelLayout: 'stereo',
    default: isDefault,
    title: '',
  });

  it.each([
    {
      why: 'the default track',
      tracks: [audioTrack(3, false), audioTrack(4, true)],
      mix: embedded(4),
    },
    {
      why: 'the first track',
      tracks: [audioTrack(3, false), audioTrack(4, false)],
      mix: embedded(3),
    },
    { why: 'no track', tracks: [], mix: { entries: [] } },
  ])('a mix is made from the probe: $why', ({ tracks, mix }) => {
    const doc = edited(CURRENT, (d) => {
      delete d.audio;
      d.video.videoInfo.audioTracks = tracks;
    });
    expect(migrate(doc).audio).toStrictEqual({
      sources: [],
      stems: [],
      jobs: [],
      activeMix: mix,
      masterGain: 1,
      masterMuted: false,
    });
  });

  it.each([
    { masterGain: '0.5', masterMuted: 1, gain: 1, muted: false },
    { masterGain: 0.5, masterMuted: true, gain: 0.5, muted: true },
  ])(
    'master gain $masterGain and muted $masterMuted',
    ({ masterGain, masterMuted, gain, muted }) => {
      const doc = edited(CURRENT, (d) => Object.assign(d.audio, { masterGain, masterMuted }));
      const { audio } = migrate(doc);
      expect([audio.masterGain, audio.masterMuted]).toEqual([gain, muted]);
    },
  );

  it('keeps an existing mix', () => {
    const doc = edited(CURRENT, (d) => (d.audio.activeMix = { entries: [] }));
    expect(migrate(doc).audio.activeMix).toEqual({ entries: [] });
  });

  it('fills missing lists, side panel flags, bookmark sources and shot detection', () => {
    const doc = edited(CURRENT, (d) => {
      delete d.loops;
      delete d.customSigns;
      delete d.ui.panels.sidePanel.reperes;
      delete d.ui.panels.timeline.showBookmarks;
      delete d.bookmarks[0].source;
      delete d.timeline.shotDetection;
    });
    const project = migrate(doc);
    expect([project.loops, project.customSigns]).toEqual([[], []]);
    expect(project.ui.panels.sidePanel.reperes).toEqual({
      signetsCollapsed: false,
      bouclesCollapsed: false,
    });
    expect(project.ui.panels.timeline.showBookmarks).toBe(true);
    expect(project.bookmarks[0].source).toBe('manual');
    expect(project.timeline.shotDetection).toEqual({ threshold: 0.3 });
  });

  it('keeps bookmark sources that are set', () => {
    expect(migrate(rawFixture(CURRENT)).bookmarks[0].source).toBe('auto');
  });

  it('creates the panels it needs when the ui has none', () => {
    const doc = edited(CURRENT, (d) => (d.ui = { layout: d.ui.layout }));
    expect(migrate(doc).ui.panels).toEqual({
      sidePanel: {
        activeTab: 'dialogues',
        reperes: { signetsCollapsed: false, bouclesCollapsed: false },
      },
      timeline: { showBookmarks: true },
    });
  });

  it('removes retired shortcuts and the old automatic-save preferences', () => {
    const shortcuts: Raw = { play: 'Space', nextRole: 'Tab', prevRole: 'Shift+Tab' };
    for (let n = 1; n <= 9; n++) shortcuts[`assignRole${n}`] = String(n);
    const doc = edited(CURRENT, (d) => {
      d.ui.preferences = { ...d.ui.preferences, keyboardShortcuts: shortcuts, autoSave: false };
      d.ui.preferences.autoSaveInterval = 5;
      d.ui.search.filters.signs = ['RI'];
    });
    const { ui } = migrate(doc);
    expect(ui.preferences.keyboardShortcuts).toEqual({ play: 'Space' });
    expect(Object.keys(ui.preferences)).not.toContain('autoSave');
    expect(Object.keys(ui.preferences)).not.toContain('autoSaveInterval');
    expect(ui.search.filters).toEqual({ roles: [], hasFormatting: false });
  });

  it.each(['previewBgColor', 'presets', 'lastUsed', 'outputFolder'])(
    'an export block with %s keeps only the project’s own fields',
    (legacyKey) => {
      const doc = edited(CURRENT, (d) => {
        d.export = {
          [legacyKey]: 'x',
          outputFilename: 'a.mp4',
          appliedPresetId: 'p1',
          selectedAudioTrackIndices: [0, 2],
          previewTimelineBgColor: '#101010',
          forceBoldAll: true,
        };
      });
      expect(migrate(doc).export).toStrictEqual({
        outputFilename: 'a.mp4',
        appliedPresetId: 'p1',
        selectedAudioTrackIndices: [0, 2],
        previewTimelineBgColor: '#101010',
      });
    },
  );

  it('an export block without legacy fields is left alone', () => {
    expect(migrate(rawFixture(CURRENT)).export).toEqual(rawFixture(CURRENT).export);
  });
});

describe('ranges', () => {
  it.each([
    { zoom: 8, expected: [5, 1000] },
    { zoom: 0.1, expected: [0.5, 100] },
    { zoom: 0, expected: [0.5, 100] },
    { zoom: 'x', expected: [1, 200] },
    { zoom: 2, expected: [2, 123] },
  ])('timeline zoom $zoom gives zoom and pixels per second $expected', ({ zoom, expected }) => {
    const doc = edited(CURRENT, (d) => Object.assign(d.timeline, { zoom, pixelsPerSecond: 123 }));
    const { timeline } = migrate(doc);
    expect([timeline.zoom, timeline.pixelsPerSecond]).toEqual(expected);
  });

  it.each([
    { framing: { zoom: 4, offsetXPct: -150, offsetYPct: 120 }, expected: [3, -100, 100] },
    { framing: { zoom: 0.2, offsetXPct: 50, offsetYPct: -50 }, expected: [0.5, 50, -50] },
    { framing: {}, expected: [1, 0, 0] },
  ])('video framing $framing becomes $expected', ({ framing, expected }) => {
    const doc = edited(CURRENT, (d) => (d.export.videoFraming = framing));
    const { zoom, offsetXPct, offsetYPct } = migrate(doc).export.videoFraming!;
    expect([zoom, offsetXPct, offsetYPct]).toEqual(expected);
  });

  it.each([
    { volume: undefined, defaultVolume: 65, expected: 65 },
    { volume: undefined, defaultVolume: undefined, expected: 100 },
    { volume: 30, defaultVolume: 65, expected: 30 },
  ])('volume $volume with preference $defaultVolume', ({ volume, defaultVolume, expected }) => {
    const doc = edited(CURRENT, (d) => (d.video.volume = volume));
    expect(migrateProject(doc, { defaultVolume }).video.volume).toBe(expected);
  });
});

describe('figures that must be finite and in range', () => {
  // Numbers JSON holds but no document can use; "1e999" parses as Infinity.
  const withText = (edit: (doc: Raw) => void, huge: Record<string, string> = {}) => {
    let text = JSON.stringify(edited(CURRENT, edit));
    for (const [marker, value] of Object.entries(huge)) text = text.replace(`"${marker}"`, value);
    return text;
  };

  it.each([
    ['a phrase starting at infinity', (d: Raw) => (d.phrases[0].startTime = 'INF'), /\(infini, /],
    [
      'a phrase of text times',
      (d: Raw) => Object.assign(d.phrases[0], { startTime: 'x', endTime: null }),
      /« x », aucun/,
    ],
    [
      'a phrase ending past any timecode',
      (d: Raw) => Object.assign(d.phrases[0], { startTime: -1e308, endTime: 1e308 }),
      /1e\+308/,
    ],
    [
      'a loop ending at infinity',
      (d: Raw) => (d.loops = [{ id: 'l', startTime: 1, endTime: 'INF' }]),
      /une boucle/,
    ],
    [
      'a bookmark of no time',
      (d: Raw) => (d.bookmarks = [{ id: 'b', timecode: null }]),
      /un repère/,
    ],
  ])('%s is refused with the French reason', (_why, edit, detail) => {
    const error = loadError(() => parseProject(withText(edit, { INF: '1e999' })));
    expect(error.kind).toBe('invalid-times');
    expect(error.message).toMatch(
      /^Le fichier de projet contient (une réplique|une boucle|un repère) aux temps illisibles/,
    );
    expect(error.message).toMatch(detail);
  });

  it('brings negative and reversed times back into the band', () => {
    const doc = migrate(
      edited(CURRENT, (d) => {
        d.phrases = [phrase('p', -2, 3), phrase('q', 5, 4)];
        d.bookmarks = [{ id: 'b', timecode: -1, timecodeString: '', label: '' }];
      }),
    );
    expect(doc.phrases.map((p) => [p.startTime, p.endTime])).toEqual([
      [0, 3],
      [5, 5],
    ]);
    expect(doc.phrases[0].segments.map((s) => [s.startTime, s.endTime])).toEqual([[0, 3]]);
    expect(doc.bookmarks[0].timecode).toBe(0);
  });

  it('gives the video and band figures a new project has, and saves what it loaded', () => {
    const text = withText(
      (d) => {
        Object.assign(d.video, { currentTime: 'INF', volume: 'INF', playbackSpeed: 0 });
        d.video.source = {
          path: '/v.mp4',
          filename: 'v.mp4',
          fps: 0,
          duration: -100,
          dimensions: { width: 1, height: 1 },
        };
        Object.assign(d.timeline, { totalDuration: 'INF', playheadPosition: -3 });
        d.timeline.tracks[0].height = 'INF';
      },
      { INF: '1e999' },
    );
    const doc = parseProject(text, { defaultVolume: 70 });
    expect([doc.video.currentTime, doc.video.volume, doc.video.playbackSpeed]).toEqual([0, 70, 1]);
    expect([doc.video.source!.fps, doc.video.source!.duration]).toEqual([25, 0]);
    expect([doc.timeline.totalDuration, doc.timeline.playheadPosition]).toEqual([60, 0]);
    expect(doc.timeline.tracks[0].height).toBe(56);
    // Saved, the document reads back the same: no figure turned into null.
    const saved = serializeProject(doc);
    expect(saved).not.toMatch(/null|Infinity/);
    expect(serializeProject(parseProject(saved))).toBe(saved);
  });

  it('reads a phrase of 200,000 segments', () => {
    const segments = Array.from({ length: 200_000 }, (_, i) => ({
      text: 'a',
      startTime: 10 + i,
      endTime: 11 + i,
    }));
    const [loaded] = migrate(
      edited(CURRENT, (d) => (d.phrases = [phrase('p', 0, 2, { segments })])),
    ).phrases;
    expect(loaded.segments).toHaveLength(200_000);
    expect(loaded.segments[0].startTime).toBe(0);
    expect(loaded.segments.at(-1)!.endTime).toBe(2);
  });
});

describe('dates', () => {
  it('holds createdAt and updatedAt as dates', () => {
    const { metadata } = migrate(rawFixture(CURRENT));
    expect(metadata.createdAt).toEqual(new Date('2024-05-01T12:34:56.789Z'));
    expect(metadata.updatedAt).toEqual(new Date('2024-05-02T08:00:00.000Z'));
  });

  it.each([undefined, 'hier', 12])('an unreadable date %s becomes the load time', (createdAt) => {
    const doc = edited(CURRENT, (d) => (d.metadata.createdAt = createdAt));
    const project = migrate(doc);
    expect(project.metadata.createdAt).toEqual(FIXED_NOW);
    expect(serializeProject(project)).toContain('"createdAt": "2024-07-01T00:00:00.000Z"');
  });
});

describe('loadProject', () => {
  function manyPhrases(count: number): string {
    return JSON.stringify(
      edited(CURRENT, (d) => {
        d.phrases = Array.from({ length: count }, (_, i) => phrase(`p${i}`, i, i + 1));
        d.bookmarks = [];
      }),
    );
  }

  it.each([
    { phrases: 199, yields: 0 },
    { phrases: 200, yields: 1 },
    { phrases: 450, yields: 2 },
  ])(
    'yields to the page after every 200 phrases ($phrases → $yields)',
    async ({ phrases, yields }) => {
      const yieldToPage = vi.fn(() => Promise.resolve());
      const project = await loadProject(manyPhrases(phrases), {
        yieldToPage,
        hooks: { warn() {} },
      });
      expect(yieldToPage).toHaveBeenCalledTimes(yields);
      expect(project.phrases).toHaveLength(phrases);
    },
  );

  it('gives the same document as parseProject', async () => {
    const text = readFixture(LEGACY);
    const options = { now: fixedNow, hooks: { warn() {} } };
    expect(await loadProject(text, options)).toEqual(parseProject(text, options));
  });

  it('stops with an abort error at the next yield', async () => {
    const controller = new AbortController();
    const yieldToPage = vi.fn(async () => controller.abort());
    const loading = loadProject(manyPhrases(600), { signal: controller.signal, yieldToPage });
    await expect(loading).rejects.toMatchObject({ name: 'AbortError' });
    expect(yieldToPage).toHaveBeenCalledTimes(1);
  });

  it('does not start when already aborted', async () => {
    const controller = new AbortController();
    controller.abort();
    const loading = migrateProjectAsync(rawFixture(CURRENT), { signal: controller.signal });
    await expect(loading).rejects.toMatchObject({ name: 'AbortError' });
  });
});

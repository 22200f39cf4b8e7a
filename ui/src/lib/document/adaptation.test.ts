import { describe, expect, it } from 'vitest';
import { rawFixture } from './fixtures/read';
import {
  AdaptationError,
  createAdaptationVersion,
  findVersion,
  parseProject,
  phraseFingerprint,
  selectTarget,
  serializeProject,
  validateAdaptation,
  type ZezeraProject,
} from './index';

type Raw = Record<string, any>;

const ADAPTED = 'project-3.0.0.zezera';
const SOURCE_PHRASE = 'b2000000-0000-4000-8000-000000000001';
const VERSION_PHRASE = 'b2000000-0000-4000-8000-000000000101';

function adapted(edit: (doc: Raw, version: Raw) => void = () => {}): Raw {
  const doc = rawFixture(ADAPTED);
  edit(doc, doc.adaptation.versions[0]);
  return doc;
}

function project(name = ADAPTED): ZezeraProject {
  return parseProject(JSON.stringify(rawFixture(name)), { hooks: { warn() {} } });
}

function failure(run: () => unknown): { code: string; message: string } {
  try {
    run();
  } catch (error) {
    if (error instanceof AdaptationError) return { code: error.code, message: error.message };
    throw error;
  }
  return { code: 'none', message: '' };
}

function counter(prefix: string): () => string {
  let next = 0;
  return () => `${prefix}-${++next}`;
}

describe('validateAdaptation', () => {
  const invalidDocument = (message: string) => ({ code: 'INVALID_DOCUMENT', message });
  const cases: [string, (doc: Raw, version: Raw) => void, { code: string; message: string }][] = [
    [
      'section not an object',
      (d) => (d.adaptation = 'fr'),
      invalidDocument('Les adaptations sont invalides.'),
    ],
    [
      'no versions list',
      (d) => (d.adaptation.versions = {}),
      invalidDocument('Les adaptations sont invalides.'),
    ],
    [
      'source language not a text',
      (d) => (d.adaptation.sourceLanguage = 3),
      invalidDocument('Les adaptations sont invalides.'),
    ],
    [
      'invalid source language',
      (d) => (d.adaptation.sourceLanguage = 'fr_FR!'),
      { code: 'INVALID_LANGUAGE', message: 'Indiquez une langue valide.' },
    ],
    [
      'no source tracks',
      (d) => (d.timeline.tracks = []),
      invalidDocument('Les pistes sont manquantes.'),
    ],
    [
      'negative track id',
      (d) => (d.timeline.tracks[0].id = -1),
      invalidDocument('Identifiant de piste invalide.'),
    ],
    [
      'repeated track id',
      (_d, v) => v.tracks.push({ ...v.tracks[0] }),
      invalidDocument('Identifiant de piste invalide.'),
    ],
    ['track height 0', (_d, v) => (v.tracks[0].height = 0), invalidDocument('Piste invalide.')],
    [
      'track without isLocked',
      (_d, v) => delete v.tracks[0].isLocked,
      invalidDocument('Piste invalide.'),
    ],
    [
      'track of an unknown role',
      (_d, v) => (v.tracks[0].roleId = 'nobody'),
      invalidDocument('Le rôle de la piste est introuvable.'),
    ],
    [
      'phrases not a list',
      (_d, v) => (v.phrases = null),
      invalidDocument('Les répliques sont manquantes.'),
    ],
    [
      'phrase id used in the source',
      (_d, v) => (v.phrases[0].id = SOURCE_PHRASE),
      invalidDocument('Identifiant de réplique dupliqué ou invalide.'),
    ],
    [
      'empty phrase id',
      (_d, v) => (v.phrases[0].id = ''),
      invalidDocument('Identifiant de réplique dupliqué ou invalide.'),
    ],
    [
      'phrase on an unknown track',
      (_d, v) => (v.phrases[0].trackId = 4),
      invalidDocument('La piste ou le rôle de la réplique est introuvable.'),
    ],
    [
      'phrase of an unknown role',
      (_d, v) => (v.phrases[0].roleId = 'nobody'),
      invalidDocument('La piste ou le rôle de la réplique est introuvable.'),
    ],
    [
      'phrase ending at its start',
      (_d, v) => (v.phrases[0].endTime = 5),
      invalidDocument('Les temps de la réplique sont invalides.'),
    ],
    [
      'phrase before 0',
      (_d, v) => (v.phrases[0].startTime = -1),
      invalidDocument('Les temps de la réplique sont invalides.'),
    ],
    [
      'phrase without endTC',
      (_d, v) => delete v.phrases[0].endTC,
      invalidDocument('Le texte ou son style est invalide.'),
    ],
    [
      'formatting flag not a boolean',
      (_d, v) => (v.phrases[0].formatting.isBold = 0),
      invalidDocument('Le texte ou son style est invalide.'),
    ],
    [
      'no segments',
      (_d, v) => (v.phrases[0].segments = []),
      invalidDocument('Les segments de la réplique sont manquants.'),
    ],
    [
      'segment ending 1e-6 s after its phrase',
      (_d, v) => (v.phrases[0].segments[0].endTime = 7 + 1e-6),
      invalidDocument('Un segment sort de sa réplique.'),
    ],
    [
      'segments overlapping',
      (_d, v) => v.phrases[0].segments.splice(1, 0, { text: 'b', startTime: 6, endTime: 7 }),
      invalidDocument('Un segment sort de sa réplique.'),
    ],
    [
      'segment ending before it starts',
      (_d, v) => (
        (v.phrases[0].segments[0].startTime = 6.5),
        (v.phrases[0].segments[0].endTime = 6)
      ),
      invalidDocument('Un segment sort de sa réplique.'),
    ],
    [
      'run past the text',
      (_d, v) => (v.phrases[0].segments[0].runs = [{ start: 2, end: 99 }]),
      invalidDocument('La mise en forme du segment est invalide.'),
    ],
    [
      'run with a text style',
      (_d, v) => (v.phrases[0].segments[0].runs = [{ start: 0, end: 1, bold: 'yes' }]),
      invalidDocument('La mise en forme du segment est invalide.'),
    ],
    [
      'version without a name',
      (_d, v) => (v.name = ' '),
      invalidDocument('La version est invalide ou dupliquée.'),
    ],
    [
      'two versions with one id',
      (d, v) => d.adaptation.versions.push({ ...v, name: 'Bis' }),
      invalidDocument('La version est invalide ou dupliquée.'),
    ],
    [
      'invalid version language',
      (_d, v) => (v.language = ''),
      { code: 'INVALID_LANGUAGE', message: 'Indiquez une langue valide.' },
    ],
    [
      'cues as a list',
      (_d, v) => (v.cues = []),
      invalidDocument('Les liens source sont manquants.'),
    ],
    [
      'link of a foreign phrase',
      (_d, v) => (v.cues.other = v.cues[VERSION_PHRASE]),
      invalidDocument('Un lien concerne une réplique absente.'),
    ],
    [
      'phrase without a link',
      (_d, v) => delete v.cues[VERSION_PHRASE],
      invalidDocument('Les liens de la réplique sont invalides.'),
    ],
    [
      'link without validated',
      (_d, v) => delete v.cues[VERSION_PHRASE].validated,
      invalidDocument('Les liens de la réplique sont invalides.'),
    ],
    [
      'repeated source ids',
      (_d, v) => (v.cues[VERSION_PHRASE].sourceIds = [SOURCE_PHRASE, SOURCE_PHRASE]),
      invalidDocument('Les liens de la réplique sont invalides.'),
    ],
    [
      'empty source id',
      (_d, v) => (v.cues[VERSION_PHRASE].sourceIds = ['']),
      invalidDocument('Les liens de la réplique sont invalides.'),
    ],
    [
      'missing fingerprint',
      (_d, v) => (v.cues[VERSION_PHRASE].sourceFingerprints = {}),
      invalidDocument('Les références source sont manquantes.'),
    ],
    [
      'fingerprint not a text',
      (_d, v) => (v.cues[VERSION_PHRASE].sourceFingerprints[SOURCE_PHRASE] = 1),
      invalidDocument('Les références source sont manquantes.'),
    ],
  ];

  it.each(cases)('%s', (_why, edit, expected) => {
    expect(failure(() => validateAdaptation(adapted(edit)))).toEqual(expected);
  });

  it.each([
    ['the fixture as it is', () => {}],
    [
      'a segment ending 1e-8 s after its phrase',
      (_d: Raw, v: Raw) => (v.phrases[0].segments[0].endTime = 7 + 1e-8),
    ],
    ['a source track of a known role', (d: Raw) => (d.timeline.tracks[0].roleId = d.roles[0].id)],
    [
      'runs with styles',
      (_d: Raw, v: Raw) => (v.phrases[0].segments[0].runs = [{ start: 0, end: 4, italic: true }]),
    ],
    ['a document without adaptation', (d: Raw) => delete d.adaptation],
  ] as const)('accepts %s', (_why, edit) => {
    expect(failure(() => validateAdaptation(adapted(edit)))).toEqual({ code: 'none', message: '' });
  });

  it('a cue key named __proto__ is a foreign link, not a prototype', () => {
    const doc = JSON.parse(
      JSON.stringify(adapted()).replace('"cues":{', '"cues":{"__proto__":{"validated":true},'),
    );
    expect(failure(() => validateAdaptation(doc)).message).toBe(
      'Un lien concerne une réplique absente.',
    );
  });
});

describe('phraseFingerprint', () => {
  it('is the JSON text of text, role, times and segment fields', () => {
    const fingerprint = phraseFingerprint({
      id: 'p',
      startTime: 1,
      endTime: 2.5,
      startTC: '',
      endTC: '',
      text: 'Oui',
      roleId: 'r',
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      isSelected: true,
      segments: [
        { text: 'O', startTime: 1, endTime: 2, bold: true },
        { text: 'ui', startTime: 2, endTime: 2.5, runs: [{ start: 0, end: 1, italic: true }] },
      ],
    });
    expect(fingerprint).toBe(
      '["Oui","r",1,2.5,[["O",1,2,null,true,false,false],["ui",2,2.5,[{"start":0,"end":1,"italic":true}],false,false,false]]]',
    );
  });

  it('matches the fingerprint stored in the fixture', () => {
    const doc = project();
    expect(phraseFingerprint(doc.phrases[0])).toBe(
      doc.adaptation!.versions[0].cues[VERSION_PHRASE].sourceFingerprints[SOURCE_PHRASE],
    );
  });
});

describe('createAdaptationVersion', () => {
  it('adds a blank linked copy of every source phrase', () => {
    const source = project('project-2.7.0.zezera');
    const result = createAdaptationVersion(source, 'fr-fr', 'en-us', '  VA  ', counter('id'));
    expect(result.metadata.version).toBe('3.0.0');
    expect(source.metadata.version).toBe('2.7.0');
    expect(source.adaptation).toBeUndefined();
    const { sourceLanguage, versions } = result.adaptation!;
    expect(sourceLanguage).toBe('fr-FR');
    expect(versions).toHaveLength(1);
    const [version] = versions;
    expect([version.id, version.language, version.name]).toEqual(['id-1', 'en-US', 'VA']);
    expect(version.tracks).toEqual(source.timeline.tracks);
    expect(version.tracks).not.toBe(source.timeline.tracks);
    expect(version.phrases.map((p) => p.id)).toEqual(['id-2', 'id-3']);
    source.phrases.forEach((original, index) => {
      const copy = version.phrases[index];
      expect(copy).toStrictEqual({
        ...original,
        id: copy.id,
        text: '',
        formatting: { isBold: false, isItalic: false, hasUnderline: false },
        segments: [{ text: '', startTime: original.startTime, endTime: original.endTime }],
      });
      expect(version.cues[copy.id]).toStrictEqual({
        sourceIds: [original.id],
        sourceFingerprints: { [original.id]: phraseFingerprint(original) },
        validated: false,
      });
    });
    expect(() => serializeProject(result)).not.toThrow();
  });

  it('drops the selection flag of the copies', () => {
    const source = project('project-2.7.0.zezera');
    const selected = {
      ...source,
      phrases: source.phrases.map((p) => ({ ...p, isSelected: true })),
    };
    const [version] = createAdaptationVersion(selected, 'fr', 'en', 'VA', counter('n')).adaptation!
      .versions;
    expect(version.phrases.some((p) => 'isSelected' in p)).toBe(false);
  });

  it('keeps the existing source language and versions', () => {
    const result = createAdaptationVersion(project(), 'de', 'es', 'VE', counter('n'));
    expect(result.adaptation!.sourceLanguage).toBe('fr');
    expect(result.adaptation!.versions.map((v) => v.name)).toEqual(['VA', 'VE']);
  });

  it.each([
    { language: 'en', name: 'va', refused: true },
    { language: 'EN', name: ' VA ', refused: true },
    { language: 'en-GB', name: 'VA', refused: false },
    { language: 'es', name: 'VA', refused: false },
    { language: 'en', name: 'VA 2', refused: false },
  ])('name $name in $language refused: $refused', ({ language, name, refused }) => {
    const run = () => createAdaptationVersion(project(), 'fr', language, name, counter('n'));
    if (refused) {
      expect(failure(run)).toEqual({
        code: 'INVALID_NAME',
        message: 'Choisissez un nom distinct pour cette version.',
      });
    } else {
      expect(run().adaptation!.versions).toHaveLength(2);
    }
  });

  it.each([
    {
      why: 'an empty name',
      sourceLanguage: 'fr',
      language: 'en',
      name: '   ',
      code: 'INVALID_NAME',
    },
    {
      why: 'an invalid language',
      sourceLanguage: 'fr',
      language: 'xx-!!',
      name: 'V',
      code: 'INVALID_LANGUAGE',
    },
    {
      why: 'an invalid source language',
      sourceLanguage: '',
      language: 'en',
      name: 'V',
      code: 'INVALID_LANGUAGE',
    },
  ])('refuses $why', ({ sourceLanguage, language, name, code }) => {
    const source = project('project-2.7.0.zezera');
    const run = () => createAdaptationVersion(source, sourceLanguage, language, name, counter('n'));
    expect(failure(run).code).toBe(code);
  });

  it.each([
    { why: 'a source phrase id', ids: [SOURCE_PHRASE] },
    { why: 'a version phrase id', ids: [VERSION_PHRASE] },
    { why: 'a version id', ids: ['h2000000-0000-4000-8000-000000000001'] },
    { why: '__proto__', ids: ['__proto__'] },
    { why: 'constructor', ids: ['constructor'] },
    { why: 'prototype', ids: ['prototype'] },
    { why: 'the same new id twice', ids: ['n', 'n'] },
  ])('refuses a generated id that is $why', ({ ids }) => {
    const queue = [...ids];
    const run = () => createAdaptationVersion(project(), 'fr', 'de', 'VD', () => queue.shift()!);
    expect(failure(run)).toEqual({ code: 'DUPLICATE_ID', message: 'Identifiant déjà utilisé.' });
  });
});

describe('findVersion and selectTarget', () => {
  it('finds a version and its content', () => {
    const doc = project();
    const version = findVersion(doc, 'h2000000-0000-4000-8000-000000000001');
    expect(version.name).toBe('VA');
    expect(selectTarget(doc, { kind: 'version', versionId: version.id })).toEqual({
      phrases: version.phrases,
      tracks: version.tracks,
    });
    expect(selectTarget(doc, { kind: 'source' })).toEqual({
      phrases: doc.phrases,
      tracks: doc.timeline.tracks,
    });
  });

  it.each([
    ['a removed version', (doc: ZezeraProject) => findVersion(doc, 'gone')],
    ['a document without adaptation', () => findVersion(project('project-2.7.0.zezera'), 'x')],
    [
      'a target of a removed version',
      (doc: ZezeraProject) => selectTarget(doc, { kind: 'version', versionId: 'gone' }),
    ],
  ])('%s is missing', (_why, run) => {
    expect(failure(() => run(project()))).toEqual({
      code: 'VERSION_MISSING',
      message: 'Cette version n\u2019existe plus.',
    });
  });
});

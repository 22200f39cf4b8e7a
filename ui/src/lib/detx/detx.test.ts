import { describe, expect, it } from 'vitest';
import { band, counter, role } from '$lib/editor/test-band';
import { phraseFullyStyled, withPhraseStyle } from '$lib/editor/segments';
import type { ZezeraProject } from '$lib/document';
import { parseDetx, parseDetxFile, MAX_DETX_BYTES, type DetxDocument } from './detx-read';
import { convertedLineCount, convertToZezeraProject, INVALID_SPLIT_GAP } from './detx-project';
import { detxRoleIds, writeDetx } from './detx-write';

/** A DETX document around the given roles and body. */
function detx(
  body: string,
  roles = '',
  start = '10:00:00:00',
  video = '/films/a.mp4',
  header = '<cappella version="3.7.0"/>',
  declaration = '<?xml version="1.0" encoding="UTF-8"?>',
) {
  return `${declaration}
<detx>
  <header>
    ${header}
    <videofile timestamp="${start}">${video}</videofile>
    <last_position timecode="${start}" track="0"/>
  </header>
  <roles>${roles}</roles>
  <body>${body}</body>
</detx>`;
}

const ROLES =
  '<role id="ana" name="Ana" color="#ff0000" description=""/><role id="bo" name="Bo" color="#00ff00"/>';

const rounded = (project: ZezeraProject) =>
  [...project.phrases]
    .sort((a, b) => a.startTime - b.startTime || a.trackId - b.trackId)
    .map((p) => ({
      role: project.roles.find((r) => r.id === p.roleId)?.name ?? null,
      track: p.trackId,
      start: Math.round(p.startTime * 1000) / 1000,
      end: Math.round(p.endTime * 1000) / 1000,
      text: p.text,
      segments: p.segments.map((s) => [
        s.text,
        Math.round(s.startTime * 1000) / 1000,
        Math.round(s.endTime * 1000) / 1000,
      ]),
      underlined: phraseFullyStyled(p, 'hasUnderline'),
    }));

describe('DETX reading', () => {
  it('cuts a line into segments at its lipsyncs, relative to the video start', () => {
    const doc = parseDetx(
      detx(
        `<line role="ana" track="0">
          <lipsync timecode="10:00:00:00" type="in_open"/>
          <text>A</text>
          <lipsync timecode="10:00:01:00" type="mpb"/>
          <text>B</text>
          <lipsync timecode="10:00:03:00" type="out_open"/>
        </line>`,
        ROLES,
      ),
    );
    const project = convertToZezeraProject(doc, 'Essai', 1, { newId: counter('i') });
    expect(project.timeline.startTimecodeOffset).toBe(36000);
    expect(rounded(project)[0].segments).toEqual([
      ['A ', 0, 1],
      ['B', 1, 3],
    ]);
    expect(project.phrases[0].startTC).toBe('10:00:00:00');
  });

  it('reads what other tools write: pictures, entities, CDATA, off-screen voices, unlinked lipsyncs', () => {
    const doc = parseDetx(
      detx(
        `<line role="bo" track="1" voice=" OFF ">
          <lipsync timecode="10:00:02:00" type="in_open"/>
          <lipsync timecode="10:00:02:10" link="off"/>
          <text>Tom &amp; Jerry &#233;t&#xE9; <![CDATA[<ici>]]></text>
          <lipsync timecode="10:00:04:00" type="out_open"/>
          <comment>ignored</comment>
        </line>
        <loop number="3" timecode="10:00:01:00"/>
        <shot timecode="10:00:05:00"/>
        <shot timecode=""/>`,
        `<role id="bo" name="Bo &quot;le grand&quot;" color="#123456" description="x">
           <picture format="png">iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk</picture>
         </role>`,
      ),
    );
    expect(doc.roles).toEqual([
      { id: 'bo', name: 'Bo "le grand"', color: '#123456', description: 'x' },
    ]);
    expect(doc.lines[0].segments).toEqual([
      { text: 'Tom & Jerry été <ici>', startTC: '10:00:02:00', endTC: '10:00:02:10' },
    ]);
    expect(doc.lines[0].voiceOff).toBe(true);
    expect(doc.loops).toEqual([{ number: 3, timecode: '10:00:01:00' }]);
    expect(doc.shots).toEqual([{ timecode: '10:00:05:00' }]);
    const project = convertToZezeraProject(doc, 'Essai', 1, { newId: counter('i') });
    expect(project.phrases[0].segments[0].underline).toBe(true);
    expect(project.loops.map((l) => [l.autoNumber, l.startTime, l.roleIds])).toEqual([
      [3, 1, ['bo']],
    ]);
    expect(project.bookmarks.map((b) => [b.timecode, b.source])).toEqual([[5, 'auto']]);
  });

  it('puts lines of track 12 on the eighth track and keeps at least two tracks', () => {
    const line = (track: number) =>
      `<line role="ana" track="${track}"><lipsync timecode="10:00:00:00" type="in_open"/><text>x</text><lipsync timecode="10:00:01:00" type="out_open"/></line>`;
    const wide = convertToZezeraProject(parseDetx(detx(line(12), ROLES)), 'E', 1);
    expect(wide.timeline.tracks).toHaveLength(8);
    expect(wide.phrases[0].trackId).toBe(7);
    expect(
      convertToZezeraProject(parseDetx(detx(line(0), ROLES)), 'E', 1).timeline.tracks,
    ).toHaveLength(2);
  });

  it('splits a line at pauses of at least the chosen gap', () => {
    const doc = parseDetx(
      detx(
        `<line role="ana" track="0">
          <lipsync timecode="10:00:00:00" type="in_open"/><text>Un</text>
          <lipsync timecode="10:00:01:00" type="mpb"/><lipsync timecode="10:00:02:05" type="mpb"/>
          <text>Deux</text><lipsync timecode="10:00:03:00" type="out_open"/>
        </line>`,
        ROLES,
      ),
    );
    expect(convertedLineCount(doc, 1)).toBe(2);
    expect(convertedLineCount(doc, 0)).toBe(1);
    expect(convertedLineCount(doc, 1.5)).toBe(1);
    const split = convertToZezeraProject(doc, 'E', 1);
    expect(rounded(split).map((p) => [p.text, p.start, p.end])).toEqual([
      ['Un', 0, 1],
      ['Deux', 2.2, 3],
    ]);
    expect(split.timeline.totalDuration).toBe(13);
    for (const gap of [-1, Number.NaN, Infinity]) {
      expect(() => convertToZezeraProject(doc, 'E', gap)).toThrow(INVALID_SPLIT_GAP);
    }
  });

  it('refuses hostile or broken files with the reason and never expands entities', () => {
    const DEEP = `${'<i>'.repeat(100_000)}x${'</i>'.repeat(100_000)}`;
    const cases: [string, string, RegExp][] = [
      ['malformed XML', '<detx><header></detx>', /Erreur de parsing XML: .*ne ferme pas/],
      [
        'external entity',
        '<?xml version="1.0"?><!DOCTYPE detx [<!ENTITY x SYSTEM "file:///etc/passwd">]><detx>&x;</detx>',
        /DOCTYPE refusées/,
      ],
      [
        'entity expansion',
        '<!DOCTYPE d [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;&a;">]><detx>&b;</detx>',
        /DOCTYPE refusées/,
      ],
      ['undeclared entity', detx('<shot timecode="&x;"/>', ROLES), /entité non définie : &x;/],
      ['binary data', '\u0000\u0001PNG\u0002\u0003', /caractère interdit/],
      ['text that is not XML', 'Ceci n’est pas un DETX', /élément racine attendu/],
      ['another root', '<project/>', /Élément racine <detx> attendu/],
      ['no header', '<detx><body/></detx>', /Header manquant dans le fichier DETX/],
      ['two roots', '<detx><header/></detx><detx/>', /contenu après l’élément racine/],
      [
        'a <text> nested 100,000 deep',
        detx(`<line role="ana"><text>${DEEP}</text></line>`, ROLES),
        /ligne 9, colonne \d+ : éléments imbriqués sur plus de 1 000 niveaux/,
      ],
      [
        'a <title> nested 100,000 deep',
        detx('', ROLES, undefined, undefined, `<title>${DEEP}</title>`),
        /ligne 4, colonne \d+ : éléments imbriqués sur plus de 1 000 niveaux/,
      ],
      [
        'a <videofile> nested 100,000 deep',
        detx('', ROLES, undefined, DEEP),
        /ligne 5, colonne \d+ : éléments imbriqués sur plus de 1 000 niveaux/,
      ],
    ];
    for (const [name, text, message] of cases) {
      expect(() => parseDetx(text), name).toThrow(/^Impossible de parser le fichier DETX: /);
      expect(() => parseDetx(text), name).toThrow(message);
    }
  });

  it('names the line of each repeated attribute, in time proportional to the file', () => {
    const lines = 100_000;
    const body = Array.from(
      { length: lines },
      (_, i) => `<shot timecode="10:00:00:00" timecode="${i}"/>`,
    ).join('\n');
    const warnings: string[] = [];
    const at = performance.now();
    const doc = parseDetx(`<detx><header/><body>\n${body}\n</body></detx>`, warnings);
    // Each warning counting lines from the start, 100,000 of them took minutes.
    expect(performance.now() - at).toBeLessThan(5_000);
    expect(doc.shots).toHaveLength(lines);
    expect(warnings).toHaveLength(lines);
    expect(warnings[0]).toMatch(/^ligne 2, colonne 30 : attribut timecode répété sur <shot>/);
    expect(warnings.at(-1)).toMatch(new RegExp(`^ligne ${lines + 1}, colonne 30 : `));
  });

  it('refuses a file larger than a DETX can be without reading it', async () => {
    let read = false;
    const fs = {
      stat: async () => ({ size: 200 * 1024 * 1024 }),
      readBytes: async () => {
        read = true;
        return new Uint8Array();
      },
    };
    await expect(parseDetxFile(fs, '/x/énorme.detx')).rejects.toThrow(/trop volumineux/);
    expect(read).toBe(false);
    expect(MAX_DETX_BYTES).toBeLessThan(200 * 1024 * 1024);
  });
});

describe('DETX files written by other tools', () => {
  const LINE = (texts: string) =>
    `<line role="ana" track="0"><lipsync timecode="10:00:01:00" type="in_open"/>${texts}<lipsync timecode="10:00:03:00" type="out_open"/></line>`;
  const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
  const utf16 = (text: string, littleEndian: boolean) => {
    const bytes = new Uint8Array(2 + text.length * 2);
    const view = new DataView(bytes.buffer);
    view.setUint16(0, 0xfeff, littleEndian);
    [...text].forEach((c, i) => view.setUint16(2 + i * 2, c.charCodeAt(0), littleEndian));
    return bytes;
  };
  const SAID = LINE('<text>Déjà là, Éloïse ?</text>');
  const declared = (encoding: string) =>
    detx(
      SAID,
      ROLES,
      undefined,
      undefined,
      undefined,
      `<?xml version="1.0" encoding="${encoding}"?>`,
    );
  const cases: {
    name: string;
    file: string | Uint8Array;
    texts: string[];
    title?: string;
    warning?: RegExp;
  }[] = [
    {
      name: 'an attribute repeated on one element',
      file: detx(
        '<line role="ana" track="0"><lipsync timecode="10:00:01:00" type="in_open" link="off" link="on"/><text>Encore</text><lipsync timecode="10:00:02:00" type="out_open"/></line>',
        ROLES,
      ),
      texts: ['Encore'],
      warning: /ligne 9, colonne 94 : attribut link répété sur <lipsync> : première valeur gardée/,
    },
    {
      name: 'no <cappella> header element, extra header elements and a title',
      file: detx(
        SAID,
        ROLES,
        undefined,
        undefined,
        '<title>La Fuite</title><title2>Épisode 12</title2><episode number="12"/><production>Studio &amp; fils</production><translator>?</translator>',
      ),
      texts: ['Déjà là, Éloïse ?'],
      title: 'La Fuite',
    },
    {
      name: 'role pictures on one very long line',
      file: detx(
        SAID,
        `<role id="ana" name="Ana" color="#ff0000"><picture format="png">${'iVBORw0KGgo'.repeat(40_000)}</picture></role>`,
      ),
      texts: ['Déjà là, Éloïse ?'],
    },
    {
      name: 'CRLF line ends and a line break inside a text',
      file: detx(LINE('<text>Bonjour\r\n        tout le monde</text>'), ROLES).replace(
        /\n/g,
        '\r\n',
      ),
      texts: ['Bonjour tout le monde'],
    },
    {
      name: 'words written as texts of their own',
      file: detx(
        `${LINE('<text>What&apos;s</text><text>up?</text>')}
         <line role="ana" track="1"><lipsync timecode="10:00:04:00" type="in_open"/><text>Bonjour.</text><lipsync timecode="10:00:05:00" type="mpb"/><text>Tu viens</text><lipsync timecode="10:00:05:10" type="mpb"/><text>, l’</text><lipsync timecode="10:00:05:15" type="mpb"/><text>ami ?</text><lipsync timecode="10:00:06:00" type="out_open"/></line>`,
        ROLES,
      ),
      texts: ["What's up?", 'Bonjour. Tu viens, l’ami ?'],
    },
    {
      name: 'ISO-8859-1 as declared',
      file: latin1(declared('ISO-8859-1')),
      texts: ['Déjà là, Éloïse ?'],
    },
    {
      name: 'Windows-1252 declared as UTF-8',
      file: latin1(detx(LINE('<text>C\x92est là</text>'), ROLES)),
      texts: ['C’est là'],
      warning: /déclaré UTF-8, octets invalides en UTF-8 : lu en Windows-1252/,
    },
    {
      name: 'UTF-16 with its byte-order mark',
      file: utf16(declared('UTF-16'), false),
      texts: ['Déjà là, Éloïse ?'],
    },
    {
      name: 'a UTF-8 mark before Windows-1252 bytes',
      file: Uint8Array.from([0xef, 0xbb, 0xbf, ...latin1(declared('UTF-8'))]),
      texts: ['Déjà là, Éloïse ?'],
      warning: /marque UTF-8 démentie par les octets : windows-1252 lu/,
    },
    {
      name: 'a UTF-16 mark before UTF-8 bytes',
      file: Uint8Array.from([0xff, 0xfe, ...new TextEncoder().encode(declared('UTF-8'))]),
      texts: ['Déjà là, Éloïse ?'],
      warning: /marque UTF-16LE démentie par les octets : utf-8 lu/,
    },
    {
      name: 'line breaks written as <br/>',
      file: detx(LINE('<text>Une phrase<br/>sur deux lignes<br />\n  et trois</text>'), ROLES),
      texts: ['Une phrase sur deux lignes et trois'],
    },
    {
      name: 'the body wrapped in an element of its own',
      file: detx(
        `<rythmo fps="25"><loop number="3" timecode="10:00:00:00"/>${SAID}<shot timecode="10:00:02:00"/></rythmo><note>ailleurs</note>`,
        ROLES,
      ),
      texts: ['Déjà là, Éloïse ?'],
      warning: /élément <note> du corps ignoré/,
    },
  ];

  it('imports each with its text, roles and times', async () => {
    for (const { name, file, texts, title = '', warning } of cases) {
      const bytes = typeof file === 'string' ? new TextEncoder().encode(file) : file;
      const fs = { stat: async () => ({ size: bytes.length }), readBytes: async () => bytes };
      const warnings: string[] = [];
      const warn = console.warn;
      console.warn = (line: string) => void warnings.push(line);
      let doc: DetxDocument;
      try {
        doc = await parseDetxFile(fs, '/x/a.detx');
      } finally {
        console.warn = warn;
      }
      expect(doc.header.title, name).toBe(title);
      expect(
        doc.roles.map((r) => r.name),
        name,
      ).toEqual(['Ana', ...(doc.roles.length > 1 ? ['Bo'] : [])]);
      const project = convertToZezeraProject(doc, 'E', 0);
      expect(
        project.phrases.map((p) => p.text),
        name,
      ).toEqual(texts);
      expect(Math.round(project.phrases[0].startTime * 1000), name).toBe(1000);
      if (warning) expect(warnings.join('\n'), name).toMatch(warning);
      else expect(warnings, name).toEqual([]);
    }
  });

  it('reads the loops and shots inside a wrapper of the body', () => {
    const doc = parseDetx(
      detx(
        `<rythmo fps="25"><loop number="3" timecode="10:00:00:00"/>${SAID}<shot timecode="10:00:02:00"/></rythmo>`,
        ROLES,
      ),
    );
    expect(doc.loops).toEqual([{ number: 3, timecode: '10:00:00:00' }]);
    expect(doc.shots).toEqual([{ timecode: '10:00:02:00' }]);
    expect(doc.lines).toHaveLength(1);
  });

  it('reads a video path as seen from the DETX file’s folder', () => {
    const video = (path: string) =>
      convertToZezeraProject(parseDetx(detx(SAID, ROLES, undefined, path)), 'E', 0, {
        folder: '/home/u/projets/ep1',
      }).video.source?.path;
    expect(video('../data/test.mov')).toBe('/home/u/projets/data/test.mov');
    expect(video('film.mov')).toBe('/home/u/projets/ep1/film.mov');
    expect(video('.\\rushes\\film.mov')).toBe('/home/u/projets/ep1/rushes/film.mov');
    expect(video('  /films/a.mp4 ')).toBe('/films/a.mp4');
    expect(video('file:///films/la%20f%C3%AAte.mp4')).toBe('/films/la fête.mp4');
    expect(video('C:\\Films\\a.mov')).toBe('C:\\Films\\a.mov');
  });

  it('converts a file of more lines than a call takes arguments', () => {
    const tc = (s: number) =>
      `${10 + Math.floor(s / 3600)}:${String(Math.floor(s / 60) % 60).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}:00`;
    const doc = parseDetx(detx('', ROLES));
    doc.lines = Array.from({ length: 140_000 }, (_, i) => ({
      role: 'ana',
      track: i % 3,
      segments: [{ text: `r${i}`, startTC: tc(i), endTC: tc(i + 1) }],
      startTC: tc(i),
      endTC: tc(i + 1),
      voiceOff: false,
    }));
    const project = convertToZezeraProject(doc, 'E', 1);
    expect(project.phrases).toHaveLength(140_000);
    expect(project.timeline.tracks).toHaveLength(3);
    expect(project.timeline.totalDuration).toBe(140_010);
  }, 60_000);
});

describe('DETX writing', () => {
  function sample(): ZezeraProject {
    const project = band({
      tracks: 3,
      roles: [
        role('n', 0, { name: 'Narrateur (voix off)', color: '#112233' }),
        role('m', 1, { name: 'Mère & "fille"' }),
        role('m2', 2, { name: 'Mère  &  fille' }),
      ],
      phrases: [
        {
          id: 'p1',
          span: [1, 4],
          role: 'n',
          segments: [
            ['Il était', 1.2, 2],
            [' une fois', 2.4, 3.6],
          ],
        },
        { id: 'p2', span: [5, 6], role: 'm', track: 2, text: 'A < B & C' },
        { id: 'p3', span: [5, 7], role: 'm2', track: 1, text: 'Ensuite' },
      ],
      change: (p) => ({
        ...p,
        timeline: { ...p.timeline, startTimecodeOffset: 36000 },
        video: { ...p.video, source: { ...p.video.source!, path: '/films/a&b <c>.mp4' } },
        loops: [
          {
            id: 'l1',
            autoNumber: 1,
            label: '',
            startTime: 5,
            endTime: 8,
            startTC: '',
            endTC: '',
            roleIds: [],
          },
        ],
        bookmarks: [{ id: 'b', timecode: 5, timecodeString: '', label: '', source: 'auto' }],
      }),
    });
    return {
      ...project,
      phrases: project.phrases.map((p) =>
        p.id === 'p1' ? withPhraseStyle(p, 'hasUnderline', true) : p,
      ),
    };
  }

  it('writes the header, escaped video path, role ids and items in time order', () => {
    const text = writeDetx(sample());
    expect(text).toContain(
      '<videofile timestamp="10:00:00:00">/films/a&amp;b &lt;c&gt;.mp4</videofile>',
    );
    expect(text).toContain(
      '<role color="#112233" description="" id="narrateur_voix_off" name="Narrateur (voix off)"/>',
    );
    expect(text).toContain('id="mere_fille" name="Mère &amp; &quot;fille&quot;"/>');
    expect(text).toContain('id="mere_fille_2"');
    const body = text.slice(text.indexOf('<body>'));
    const kinds = [...body.matchAll(/<(loop|shot|line) [^>]*>/g)].map((m) => m[0]);
    expect(kinds).toEqual([
      '<line role="narrateur_voix_off" track="0" voice="off">',
      '<loop number="1" timecode="10:00:05:00"/>',
      '<shot timecode="10:00:05:00"/>',
      '<line role="mere_fille_2" track="1">',
      '<line role="mere_fille" track="2">',
    ]);
    expect(text.endsWith('</detx>\n')).toBe(true);
  });

  it('reads back what it writes: phrases, roles, tracks, segments, voices and timecodes', () => {
    const original = sample();
    const back = convertToZezeraProject(parseDetx(writeDetx(original)), 'Retour', 0);
    expect(rounded(back)).toEqual(rounded(original));
    expect(back.roles.map((r) => [r.name, r.color])).toEqual(
      original.roles.map((r) => [r.name, r.color]),
    );
    expect(back.timeline.startTimecodeOffset).toBe(36000);
    expect(back.video.source?.path).toBe('/films/a&b <c>.mp4');
    expect(back.loops.map((l) => [l.autoNumber, l.startTime])).toEqual([[1, 5]]);
    expect(back.bookmarks.map((b) => b.timecode)).toEqual([5]);
  });

  it('writes the project name as the title the import offers again', () => {
    const named = (name: string) => {
      const project = sample();
      return { ...project, metadata: { ...project.metadata, name } };
    };
    expect(writeDetx(named('Épisode 3 été')).split('\n').slice(4, 7)).toEqual([
      '    <cappella version="3.7.0"/>',
      '    <title>Épisode 3 été</title>',
      '    <videofile timestamp="10:00:00:00">/films/a&amp;b &lt;c&gt;.mp4</videofile>',
    ]);
    for (const name of ['Épisode 3 été', 'Tom & <Jerry>']) {
      expect(parseDetx(writeDetx(named(name))).header.title).toBe(name);
    }
  });

  it('gives repeated or empty names distinct ids', () => {
    const ids = detxRoleIds([
      role('x', 0, { name: 'Élise' }),
      role('y', 1, { name: '!!!' }),
      role('z', 2, { name: 'élise' }),
    ]);
    expect([...ids.values()]).toEqual(['elise', 'role_2', 'elise_2']);
  });
});

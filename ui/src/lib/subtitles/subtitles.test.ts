import { describe, expect, it } from 'vitest';
import { band, counter, editorOver, role } from '$lib/editor/test-band';
import type { SubtitleTrackInfo } from '$lib/document';
import {
  EmbeddedSubtitles,
  precheckedTracks,
  trackLabel,
  tracksSummary,
} from './embedded-subtitles.svelte';
import {
  defaultTarget,
  EMBEDDED_SUBTITLES_IMPORTED,
  NEW_ROLE_CHOICE,
  roleChoices,
  SUBTITLES_IMPORTED,
  trackChoices,
  withSubtitleCues,
} from './subtitle-import';
import { withPhraseStyle } from '$lib/editor/segments';
import {
  emptyReport,
  MAX_SUBTITLE_BYTES,
  MAX_SUBTITLE_CHARS,
  parseAss,
  parseSrt,
  parseSubtitleContent,
  parseSubtitleFile,
  SUBTITLES_TOO_LARGE,
} from './subtitle-read';
import { assColour, writeAss, writeSrt } from './subtitle-write';

/** A file reader over bytes already in memory. */
const reader = (bytes: Uint8Array) => ({
  size: async () => bytes.length,
  readBytes: async () => bytes,
});

describe('subtitle reading', () => {
  it('reads SRT as other tools write it', () => {
    const variants: [string, string][] = [
      [
        'plain',
        '1\n00:00:01,000 --> 00:00:02,500\nBonjour\n\n2\n00:00:03,000 --> 00:00:04,000\nÇa va ?\n',
      ],
      [
        'BOM, CRLF, no final blank line',
        '\uFEFF1\r\n00:00:01,000 --> 00:00:02,500\r\nBonjour\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nÇa va ?',
      ],
      [
        'full stops, tags, blank line with spaces',
        '00:00:01.000 --> 00:00:02.500 X1:0\n<i>Bon</i><font color="red">jour</font>\n   \n00:00:03,000-->00:00:04,000\nÇa\n  va ?\n',
      ],
    ];
    for (const [name, text] of variants) {
      expect(
        parseSrt(text).map(({ startTime, endTime, text }) => ({ startTime, endTime, text })),
        name,
      ).toEqual([
        { startTime: 1, endTime: 2.5, text: 'Bonjour' },
        { startTime: 3, endTime: 4, text: 'Ça va ?' },
      ]);
    }
  });

  it('skips malformed, empty and zero-length SRT cues', () => {
    const text = [
      '1\n0:00:01,000 --> 00:00:02,000\nheure à un chiffre',
      '2\n00:00:03,000 --> 00:00:03,000\nfin égale au début',
      '3\n00:00:05,000 --> 00:00:06,000\n<b></b>',
      '4\nsans temps\n',
      '5\n00:00:07,000 --> 00:00:08,000\ngardée',
    ].join('\n\n');
    expect(parseSrt(text)).toEqual([{ startTime: 7, endTime: 8, text: 'gardée' }]);
  });

  it('reads SRT as converters and other tools leave it: override blocks, entities, time forms', () => {
    const cue = (timing: string, text: string) => parseSrt(`1\n${timing}\n${text}\n`);
    const rows: [string, ReturnType<typeof parseSrt>, [number, number, string][]][] = [
      [
        'override blocks',
        cue('00:00:01,000 --> 00:00:02,000', '{\\an9}(grondement) {\\i1}sourd{\\i0} {tel}'),
        [[1, 2, '(grondement) sourd {tel}']],
      ],
      [
        'an unclosed override block',
        cue('00:00:01,000 --> 00:00:02,000', 'a {\\b1 b'),
        [[1, 2, 'a {\\b1 b']],
      ],
      [
        'entities',
        cue(
          '00:00:01,000 --> 00:00:02,000',
          'Tom &amp; Jerry &lt;3 &gt; &quot;oui&quot; l&apos;été&nbsp;! &#233;t&#xE9; &AMP; &bogus; &#0; & seul',
        ),
        [[1, 2, 'Tom & Jerry <3 > "oui" l\'été ! été & &bogus; &#0; & seul']],
      ],
      [
        'an entity is no tag',
        cue('00:00:01,000 --> 00:00:02,000', '&lt;i&gt;texte&lt;/i&gt; <i>penché</i>'),
        [[1, 2, '<i>texte</i> penché']],
      ],
      ['no milliseconds', cue('00:01:39 --> 00:01:41,04', 'a'), [[99, 101.04, 'a']]],
      [
        'hundredths after a full stop',
        cue('00:02:12.16 --> 00:02:15.20', 'b'),
        [[132.16, 135.2, 'b']],
      ],
      ['one digit of fraction', cue('00:00:01,5 --> 00:00:02.25', 'c'), [[1.5, 2.25, 'c']]],
      ['four digits of fraction', cue('00:00:01,5000 --> 00:00:02,000', 'd'), []],
    ];
    for (const [name, cues, expected] of rows) {
      expect(
        cues.map((c) => [Math.round(c.startTime * 1000) / 1000, c.endTime, c.text]),
        name,
      ).toEqual(expected);
    }
  });

  it('starts a cue at each timing line when blank lines are missing, and says so', () => {
    const text = [
      '1',
      '00:00:01,000 --> 00:00:02,000',
      'Un',
      '2',
      '00:00:03,000 --> 00:00:04,000',
      'Deux',
      'sur deux lignes',
      '3',
      '00:00:05,000 --> 00:00:06,000',
      'Trois',
      '',
      '4',
      '00:00:07,000 --> 00:00:08,000',
      'Quatre --> toujours',
    ].join('\n');
    const report = emptyReport();
    expect(parseSrt(text, report).map((c) => [c.startTime, c.text])).toEqual([
      [1, 'Un'],
      [3, 'Deux sur deux lignes'],
      [5, 'Trois'],
      [7, 'Quatre --> toujours'],
    ]);
    expect(report.warnings).toEqual([
      'Fichier irrégulier : des sous-titres ne sont pas séparés par une ligne vide (ligne 5, 2 fois en tout) ; chaque ligne de temps commence un sous-titre.',
    ]);
    const regular = emptyReport();
    parseSrt(
      '1\n00:00:01,000 --> 00:00:02,000\nUn\n\n2\n00:00:03,000 --> 00:00:04,000\nDeux',
      regular,
    );
    expect(regular.warnings).toEqual([]);
  });

  it('refuses a file that gives no cue, with the reason', async () => {
    const file = (name: string, text: string) =>
      parseSubtitleFile(reader(new TextEncoder().encode(text)), `/x/${name}`);
    const rows: [string, string, string][] = [
      [
        'vide.srt',
        '1\n00:00:01 00:00:02\nsans flèche\n',
        'Aucun sous-titre à importer dans ce fichier : aucune ligne de temps lisible, de la forme « 00:00:01,000 --> 00:00:02,000 ».',
      ],
      [
        'muet.srt',
        '1\n00:00:02,000 --> 00:00:01,000\nà l’envers\n',
        'Aucun sous-titre à importer dans ce fichier : aucun n’a de texte et une fin après son début.',
      ],
      [
        'vide.ass',
        '[Events]\nFormat: Start, End, Text\nComment: 0:00:01.00,0:00:02.00,a',
        'Aucun sous-titre à importer dans ce fichier : aucune ligne « Dialogue » lisible dans la section [Events].',
      ],
    ];
    for (const [name, text, refusal] of rows) {
      expect(await file(name, text), name).toEqual({ cues: [], warnings: [], refusal });
    }
    expect((await file('bon.srt', '00:00:01 --> 00:00:02\na')).refusal).toBeNull();
  });

  it('reads the events of ASS and SSA by their Format columns', () => {
    const ass = [
      '[Script Info]',
      'Title: essai',
      'Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,hors section',
      '[Events]',
      'Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,avant Format',
      'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
      'Dialogue: 0,0:00:01.50,0:00:02.00,Default,Ana,0,0,0,,{\\i1}Oui, non,{\\i0} peut-être\\Nou pas',
      'Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,commentaire',
      'Dialogue: 0,10:00:00.00,10:00:01.25,Default,,0,0,0,,dix heures',
      'Dialogue: 0,0:00:05.00,0:00:05.00,Default,,0,0,0,,nulle',
      '[Fonts]',
      'Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,après la section',
    ].join('\r\n');
    expect(parseAss(ass)).toEqual([
      {
        startTime: 1.5,
        endTime: 2,
        text: 'Oui, non, peut-être ou pas',
        runs: [{ start: 0, end: 9, italic: true }],
      },
      { startTime: 36000, endTime: 36001.25, text: 'dix heures' },
    ]);
    const ssa =
      '[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: Marked=0,0:00:01.00,0:00:02.00,*Default,,0000,0000,0000,,SSA';
    expect(parseSubtitleContent(ssa, 'SSA')).toEqual([{ startTime: 1, endTime: 2, text: 'SSA' }]);
    expect(parseSubtitleContent('1\n00:00:01,000 --> 00:00:02,000\nx', 'subrip')).toHaveLength(1);
  });

  it('keeps unclosed marks as text, and reads a million of them in linear time', () => {
    const srt = (text: string) => parseSrt(`1\n00:00:01,000 --> 00:00:02,000\n${text}`);
    const ass = (text: string) =>
      parseAss(`[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,${text}`);
    const million = 1_000_000;
    const rows: [string, () => ReturnType<typeof parseSrt>, string][] = [
      ['SRT, an unclosed tag', () => srt('<i>a</i> 1 < 2 <b'), 'a 1 < 2 <b'],
      ['SRT, a "<" that opens no tag', () => srt('a<<b>c'), 'a<c'],
      ['ASS, an unclosed block', () => ass('{\\i1}a {b\\Nc'), 'a {b c'],
      ['ASS, escaped braces', () => ass('a\\}b{\\}c\\{d'), 'a}bc{d'],
      ['SRT, a million "<"', () => srt('<'.repeat(million) + 'x>y'), '<'.repeat(million - 1) + 'y'],
      [
        'SRT, a million unclosed "<"',
        () => srt('x>' + '<'.repeat(million)),
        'x>' + '<'.repeat(million),
      ],
      [
        'ASS, a million unclosed "{"',
        () => ass('a}' + '{'.repeat(million)),
        'a}' + '{'.repeat(million),
      ],
    ];
    for (const [name, parse, text] of rows) {
      const at = performance.now();
      const cues = parse();
      // Quadratic, a million marks took hours; linear, well under a second.
      expect(performance.now() - at, name).toBeLessThan(5_000);
      expect(
        cues.map((cue) => cue.text),
        name,
      ).toEqual([text]);
    }
  });

  it('reads a long line of styled pieces in time proportional to its length', () => {
    const pieces = 120_000;
    const rows: [string, () => ReturnType<typeof parseSrt>][] = [
      [
        'SRT <i>x</i>y',
        () => parseSrt(`1\n00:00:01,000 --> 00:00:02,000\n${'<i>x</i>y'.repeat(pieces)}`),
      ],
      [
        'ASS {\\i1}x{\\i0}y',
        () =>
          parseAss(
            `[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,${'{\\i1}x{\\i0}y'.repeat(pieces)}`,
          ),
      ],
    ];
    for (const [name, parse] of rows) {
      const at = performance.now();
      const [cue] = parse();
      const doc = withSubtitleCues(band({}), [cue], { role: 'a', trackId: 0 }, counter('n'));
      // Each piece flattening the text so far, then each run against every other, took minutes.
      expect(performance.now() - at, name).toBeLessThan(5_000);
      expect(cue.text, name).toBe('xy'.repeat(pieces));
      expect(cue.runs, name).toHaveLength(pieces);
      expect(cue.runs?.at(-1), name).toEqual({
        start: 2 * pieces - 2,
        end: 2 * pieces - 1,
        italic: true,
      });
      expect(doc.phrases.at(-1)?.segments[0].runs, name).toHaveLength(pieces);
    }
  });

  it('refuses a subtitle text past its size limit', async () => {
    const huge = '1\n00:00:01,000 --> 00:00:02,000\n' + 'x'.repeat(MAX_SUBTITLE_CHARS);
    expect(() => parseSubtitleContent(huge, 'subrip')).toThrow(SUBTITLES_TOO_LARGE);
    const bytes = new TextEncoder().encode(huge);
    await expect(parseSubtitleFile(reader(bytes), '/x/film.srt')).rejects.toThrow(
      SUBTITLES_TOO_LARGE,
    );
  });

  it('refuses a file larger than subtitles can be without reading it', async () => {
    let read = false;
    const files = {
      size: async () => 300_000_000,
      readBytes: async () => {
        read = true;
        return new Uint8Array();
      },
    };
    await expect(parseSubtitleFile(files, '/x/énorme.srt')).rejects.toThrow(
      'Ce fichier de sous-titres est trop volumineux pour être importé (300 Mo ; 100 Mo au plus).',
    );
    expect(read).toBe(false);
    expect(MAX_SUBTITLE_BYTES).toBeLessThan(300_000_000);
    // A file of 50 million characters in UTF-16 is still read.
    expect(MAX_SUBTITLE_BYTES).toBeGreaterThanOrEqual(2 * MAX_SUBTITLE_CHARS);
  });

  it('keeps bold, italic and underlined words as styles', () => {
    const srt =
      '1\n00:00:01,000 --> 00:00:02,000\n<i>Il a dit :</i> <b>non</b>, <U><i>jamais</i></U> 2 < 3\n<i>sans fin';
    expect(parseSrt(srt)[0]).toEqual({
      startTime: 1,
      endTime: 2,
      text: 'Il a dit : non, jamais 2 < 3 sans fin',
      runs: [
        { start: 0, end: 10, italic: true },
        { start: 11, end: 14, bold: true },
        { start: 16, end: 22, italic: true, underline: true },
        { start: 29, end: 37, italic: true },
      ],
    });
    const ass =
      '[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,{\\be1\\i1}Bon{\\b700}jour{\\r} \\{à\\} {\\u1}toi{\\u0}\\h{ouvert';
    expect(parseAss(ass)[0]).toEqual({
      startTime: 1,
      endTime: 2,
      text: 'Bonjour {à} toi {ouvert',
      runs: [
        { start: 0, end: 3, italic: true },
        { start: 3, end: 7, bold: true, italic: true },
        { start: 12, end: 15, underline: true },
      ],
    });
  });

  it('reads each file in the encoding its bytes show', async () => {
    const TEXT = 'Déjà l’été, Noël à Paris';
    const srt = `1\r\n00:00:01,000 --> 00:00:02,000\r\n${TEXT}\r\n`;
    const ass = `[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,${TEXT}`;
    const utf16 = (text: string, littleEndian: boolean, mark: boolean) => {
      const bytes = new Uint8Array((mark ? 2 : 0) + text.length * 2);
      const view = new DataView(bytes.buffer);
      if (mark) view.setUint16(0, 0xfeff, littleEndian);
      [...text].forEach((c, i) =>
        view.setUint16((mark ? 2 : 0) + i * 2, c.charCodeAt(0), littleEndian),
      );
      return bytes;
    };
    const cp1252 = (text: string) =>
      Uint8Array.from(text, (c) => (c === '’' ? 0x92 : c.charCodeAt(0)));
    const utf8 = (text: string) => new TextEncoder().encode(text);
    const files: [string, Uint8Array][] = [
      ['a.srt', utf8(srt)],
      ['b.srt', Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8(srt)])],
      ['c.srt', utf16(srt, true, true)],
      ['d.srt', utf16(srt, false, true)],
      ['e.srt', utf16(srt, true, false)],
      ['f.srt', cp1252(srt)],
      ['g.ass', cp1252(ass)],
      ['h.ssa', utf16(ass, true, true)],
    ];
    for (const [name, bytes] of files) {
      const { cues } = await parseSubtitleFile(reader(bytes), `/x/${name}`);
      expect(cues, name).toEqual([{ startTime: 1, endTime: 2, text: TEXT }]);
    }
  });

  it('chooses the reader by extension and refuses other files', async () => {
    const read = reader(
      new TextEncoder().encode(
        '[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,a',
      ),
    );
    expect((await parseSubtitleFile(read, '/x/Film.ASS')).cues).toHaveLength(1);
    await expect(parseSubtitleFile(read, '/x/film.vtt')).rejects.toThrow(
      'Format non supporté : .vtt',
    );
  });
});

describe('subtitle writing', () => {
  const project = () => {
    const p = band({
      roles: [
        role('n', 0, {
          name: 'Narrateur (voix off)',
          color: '#1a2b3c',
          font: 'DM Mono,\nmonospace',
        }),
        role('e', 1, { name: 'Élise', color: '#abc' }),
        role('e2', 2, { name: 'elise', color: 'bleu' }),
      ],
      phrases: [
        {
          id: 'b',
          span: [1.9996, 3],
          role: 'e',
          segments: [
            ['Bonjour', 1.9996, 2.5],
            [' {toi}', 2.5, 3],
          ],
        },
        { id: 'a', span: [0.5, 1.5], role: 'n', text: 'Il était' },
        { id: 'c', span: [4, 5], role: 'e2', text: 'Oui' },
        { id: 'd', span: [6, 7], role: 'gone', text: 'Perdu' },
      ],
    });
    return {
      ...p,
      phrases: p.phrases.map((ph) => (ph.id === 'a' ? withPhraseStyle(ph, 'isItalic', true) : ph)),
    };
  };

  it('writes SRT blocks in time order with formatting and role prefix', () => {
    const p = project();
    expect(writeSrt(p.phrases, p.roles, true)).toBe(
      [
        '1\n00:00:00,500 --> 00:00:01,500\n[NARRATEUR (VOIX OFF)] : <i>Il était</i>\n',
        '2\n00:00:02,000 --> 00:00:03,000\n[ÉLISE] : Bonjour {toi}\n',
        '3\n00:00:04,000 --> 00:00:05,000\n[ELISE] : Oui\n',
        '4\n00:00:06,000 --> 00:00:07,000\n[?] : Perdu\n',
      ].join('\n'),
    );
  });

  it('writes ASS styles per role, escaped text and override tags', () => {
    const p = project();
    const lines = writeAss(p.phrases, p.roles, false).split('\n');
    expect(
      lines.filter((l) => l.startsWith('Style:')).map((l) => l.split(',').slice(0, 4).join(',')),
    ).toEqual([
      'Style: narrateur-voix-off,DM Mono monospace,48,&H003C2B1A',
      'Style: elise,Arial Helvetica sans-serif,48,&H00CCBBAA',
      'Style: elise-2,Arial Helvetica sans-serif,48,&H00FFFFFF',
      'Style: inconnu,Arial,48,&H00FFFFFF',
    ]);
    expect(lines.filter((l) => l.startsWith('Dialogue:'))).toEqual([
      'Dialogue: 0,0:00:00.50,0:00:01.50,narrateur-voix-off,Narrateur (voix off),0,0,0,,{\\i1}Il était{\\i0}',
      'Dialogue: 0,0:00:02.00,0:00:03.00,elise,Élise,0,0,0,,Bonjour \\{toi\\}',
      'Dialogue: 0,0:00:04.00,0:00:05.00,elise-2,elise,0,0,0,,Oui',
      'Dialogue: 0,0:00:06.00,0:00:07.00,inconnu,?,0,0,0,,Perdu',
    ]);
    expect(lines.at(-1)).toBe('');
    expect(assColour('#A1b2C3')).toBe('&H00C3B2A1');
  });

  it('reads back what it writes: the same texts and times', () => {
    const p = project();
    const expected = [...p.phrases]
      .sort((a, b) => a.startTime - b.startTime)
      .map((ph) => ({
        text: ph.text,
        start: Math.round(ph.startTime * 100) / 100,
        end: ph.endTime,
      }));
    const round = (cues: { text: string; startTime: number; endTime: number }[]) =>
      cues.map((c) => ({
        text: c.text,
        start: Math.round(c.startTime * 100) / 100,
        end: c.endTime,
      }));
    expect(round(parseSrt(writeSrt(p.phrases, p.roles, false)))).toEqual(expected);
    expect(round(parseAss(writeAss(p.phrases, p.roles, false)))).toEqual(expected);
  });

  it('writes SRT text that reads back as written, markup-like or not', () => {
    const texts = [
      'Toi & moi & <bien>',
      '&amp; &#233; &lt;',
      '{\\an9} reste {entre accolades}',
      '2 < 3 > 1 <3',
      'Ligne\n\nsuivante',
    ];
    const phrases = texts.map((text, i) => ({
      ...band({ phrases: [{ id: `p${i}`, span: [i + 1, i + 1.5], text }] }).phrases[0],
      segments: [],
    }));
    expect(parseSrt(writeSrt(phrases, [], false)).map((c) => c.text)).toEqual([
      'Toi & moi & <bien>',
      '&amp; &#233; &lt;',
      '{\\an9} reste {entre accolades}',
      '2 < 3 > 1 <3',
      'Ligne suivante',
    ]);
    expect(writeSrt(phrases.slice(0, 1), [], false)).toBe(
      '1\n00:00:01,000 --> 00:00:01,500\nToi & moi & &lt;bien>\n',
    );
  });
});

describe('subtitle import into the band', () => {
  const cues = [
    { startTime: 1, endTime: 2, text: 'Un' },
    { startTime: 1.5, endTime: 3, text: 'Deux' },
    { startTime: 4, endTime: 5, text: 'Oui', runs: [{ start: 0, end: 3, italic: true }] },
  ];

  it('adds the cues to the chosen role and track as one history entry', () => {
    const { editor, session } = editorOver(band({ phrases: [{ id: 'x', span: [1, 2] }] }));
    expect(editor.importSubtitleCues(cues, { role: 'b', trackId: 1 })).toBe(true);
    const added = session.currentProject!.phrases.filter((p) => p.id !== 'x');
    expect(
      added.map((p) => [p.text, p.startTime, p.endTime, p.roleId, p.trackId, p.startTC]),
    ).toEqual([
      ['Un', 1, 2, 'b', 1, '00:00:01:00'],
      ['Deux', 1.5, 3, 'b', 1, '00:00:01:13'],
      ['Oui', 4, 5, 'b', 1, '00:00:04:00'],
    ]);
    expect(added[1].segments).toEqual([{ text: 'Deux', startTime: 1.5, endTime: 3 }]);
    expect(added[2]).toMatchObject({
      formatting: { isBold: false, isItalic: true, hasUnderline: false },
      segments: [
        { text: 'Oui', startTime: 4, endTime: 5, runs: [{ start: 0, end: 3, italic: true }] },
      ],
    });
    expect(editor.history.timeline.at(-1)).toMatchObject({
      label: SUBTITLES_IMPORTED,
      state: 'present',
    });
    editor.undo();
    expect(session.currentProject!.phrases.map((p) => p.id)).toEqual(['x']);
  });

  it('imports again into the role "Sous-titres" once there is one', () => {
    let n = 0;
    const newId = () => `id${++n}`;
    const once = withSubtitleCues(
      band({ roles: [] }),
      cues,
      { role: NEW_ROLE_CHOICE, trackId: 0 },
      newId,
    );
    const twice = withSubtitleCues(once, cues, { role: NEW_ROLE_CHOICE, trackId: 0 }, newId);
    expect(twice.roles.map((r) => r.name)).toEqual(['Sous-titres']);
    expect(new Set(twice.phrases.map((p) => p.roleId))).toEqual(new Set([once.roles[0].id]));
    expect(roleChoices(once)).toEqual([{ value: once.roles[0].id, label: 'Sous-titres' }]);
  });

  it('creates the "Sous-titres" role and a first track when asked or missing', () => {
    const empty = band({ roles: [], tracks: 0 });
    expect(defaultTarget(empty)).toEqual({ role: NEW_ROLE_CHOICE, trackId: 0 });
    expect(trackChoices(empty)).toEqual([{ value: '0', label: 'Piste 1 (sera créée)' }]);
    expect(roleChoices(empty).at(-1)?.label).toBe('+ Créer un rôle "Sous-titres"');
    let n = 0;
    const next = withSubtitleCues(empty, cues, defaultTarget(empty), () => `id${++n}`);
    expect(next.roles).toEqual([
      expect.objectContaining({
        id: 'id1',
        name: 'Sous-titres',
        color: '#6366f1',
        sortOrder: 0,
        isVisible: true,
      }),
    ]);
    expect(next.timeline.tracks).toEqual([
      { id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 },
    ]);
    expect(next.phrases.map((p) => [p.roleId, p.trackId])).toEqual([
      ['id1', 0],
      ['id1', 0],
      ['id1', 0],
    ]);
  });
});

describe('embedded subtitle tracks', () => {
  const track = (
    subtitleIndex: number,
    fields: Partial<SubtitleTrackInfo> = {},
  ): SubtitleTrackInfo => ({
    subtitleIndex,
    codec: 'subrip',
    language: '',
    title: '',
    default: false,
    forced: false,
    ...fields,
  });

  it('offers the tracks of another video only, with their labels and default checks', () => {
    const flow = new EmbeddedSubtitles({
      extract: async () => '',
      importCues: () => true,
      notify: () => {},
    });
    flow.offer('/a.mkv', '/a.mkv', [track(0)]);
    flow.offer(null, '/b.mkv', []);
    expect(flow.pending).toBeNull();
    const tracks = [
      track(0, { language: 'fre', default: true }),
      track(1, { title: 'Anglais', codec: 'ass', forced: true }),
      track(2),
    ];
    flow.offer('/a.mkv', '/b.mkv', tracks);
    expect(flow.pending?.tracks).toHaveLength(3);
    expect(tracks.map(trackLabel)).toEqual([
      'fre · subrip',
      'Anglais · ass · forcé',
      'Piste 3 · subrip',
    ]);
    expect(precheckedTracks(tracks)).toEqual([0]);
    expect(precheckedTracks([track(4)])).toEqual([4]);
    expect(tracksSummary(2)).toBe(
      'La vidéo contient 2 piste(s) de sous-titres. Sélectionnez les pistes à importer dans le projet.',
    );
  });

  it('extracts the checked tracks in order and adds them as one history entry', async () => {
    const { editor, session } = editorOver(band());
    const extracted: string[] = [];
    const flow = new EmbeddedSubtitles({
      extract: async (path, index, codec) => {
        extracted.push(`${path}#${index}:${codec}`);
        return codec === 'ass'
          ? '[Events]\nFormat: Start, End, Text\nDialogue: 0:00:05.00,0:00:06.00,Deux'
          : '1\n00:00:01,000 --> 00:00:02,000\nUn';
      },
      importCues: (cues, target, label) => editor.importSubtitleCues(cues, target, label),
      notify: () => {},
    });
    flow.offer(null, '/b.mkv', [track(0), track(1, { codec: 'ass' }), track(2)]);
    await flow.importTracks([1, 0], { role: 'a', trackId: 0 });
    expect(extracted).toEqual(['/b.mkv#0:subrip', '/b.mkv#1:ass']);
    expect(session.currentProject!.phrases.map((p) => p.text)).toEqual(['Un', 'Deux']);
    expect(editor.history.timeline.at(-1)).toMatchObject({ label: EMBEDDED_SUBTITLES_IMPORTED });
    expect(flow.pending).toBeNull();
  });
});

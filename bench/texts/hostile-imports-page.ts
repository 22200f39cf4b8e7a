// Runs in headless Chromium (bench/texts/hostile-imports.mjs): times the import of files shaped
// to be slow, as the page does it once the file is read: a DETX of 40,000 lines of text (8,000
// dialogue lines) whose elements repeat attributes (parsing, the dialog's line count,
// conversion), and one 5 MB subtitle line of styled pieces in SRT and in ASS (parsing, then the
// cues added to a project).
import { parseDetx } from '$lib/detx/detx-read';
import {
  convertedLineCount,
  convertToZezeraProject,
  DEFAULT_SPLIT_GAP,
} from '$lib/detx/detx-project';
import { detxTimecode } from '$lib/detx/detx-write';
import { createProject } from '$lib/document';
import { parseSubtitleContent } from '$lib/subtitles/subtitle-read';
import { NEW_ROLE_CHOICE, withSubtitleCues } from '$lib/subtitles/subtitle-import';

const MB = 1_000_000;

function repeatedAttributesDetx(lines: number): string {
  const tc = (t: number) => detxTimecode(t, 36000);
  const body = Array.from({ length: lines }, (_, i) =>
    [
      `    <line role="r${i % 8}" track="${i % 4}" track="${i % 4}">`,
      `      <lipsync timecode="${tc(i)}" type="in_open" link="off" link="off"/>`,
      `      <text xml:lang="fr" xml:lang="fr">Réplique ${i}</text>`,
      `      <lipsync timecode="${tc(i + 0.8)}" type="out_open" type="out_open"/>`,
      '    </line>',
    ].join('\n'),
  );
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<detx>',
    '  <header><videofile timestamp="10:00:00:00">film.mp4</videofile></header>',
    '  <roles><role id="r0" name="Rôle"/></roles>',
    '  <body>',
    ...body,
    '  </body>',
    '</detx>',
    '',
  ].join('\n');
}

/** One cue whose text is `piece` repeated to `bytes`. */
function styledLine(codec: 'srt' | 'ass', piece: string, bytes: number): string {
  const text = piece.repeat(Math.ceil(bytes / piece.length));
  return codec === 'srt'
    ? `1\n00:00:01,000 --> 00:00:02,000\n${text}\n`
    : `[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,${text}\n`;
}

export interface Case {
  name: string;
  bytes: number;
  /** Milliseconds per import. */
  runs: number[];
  /** Phrases the import gave, to show that it read the whole file. */
  phrases: number;
}

function counter(): () => string {
  let id = 0;
  // The bench page is not a secure context: ids are counted instead of random.
  return () => `id-${++id}`;
}

function timed(name: string, text: string, runs: number, importOnce: () => number): Case {
  const result: Case = {
    name,
    bytes: new TextEncoder().encode(text).length,
    runs: [],
    phrases: 0,
  };
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    result.phrases = importOnce();
    result.runs.push(performance.now() - start);
  }
  return result;
}

export function run(runs: number): Case[] {
  const detx = repeatedAttributesDetx(8_000);
  const subtitles = (codec: 'srt' | 'ass', piece: string) => {
    const text = styledLine(codec, piece, 5 * MB);
    return timed(`${codec.toUpperCase()}, one 5 MB line of ${piece}`, text, runs, () => {
      const newId = counter();
      const project = createProject({ name: 'Banc', videoPath: null, newId });
      const cues = parseSubtitleContent(text, codec);
      const target = { role: NEW_ROLE_CHOICE, trackId: 0 };
      return withSubtitleCues(project, cues, target, newId).phrases.length;
    });
  };
  return [
    timed('DETX, 40,000 lines with repeated attributes', detx, runs, () => {
      const document = parseDetx(detx);
      convertedLineCount(document, DEFAULT_SPLIT_GAP);
      return convertToZezeraProject(document, 'Banc', DEFAULT_SPLIT_GAP, {
        newId: counter(),
      }).phrases.length;
    }),
    subtitles('srt', '<i>x</i>y'),
    subtitles('ass', '{\\i1}x{\\i0}y'),
  ];
}

// Runs in headless Chromium (bench/detx/import.mjs): times the import of a DETX file of 3,000
// lines as the library does it once the file is read: parsing, then conversion to a project.
import { parseDetx } from '$lib/detx/detx-read';
import {
  convertedLineCount,
  convertToZezeraProject,
  DEFAULT_SPLIT_GAP,
} from '$lib/detx/detx-project';
import { detxTimecode, escapeXmlText } from '$lib/detx/detx-write';

const ROLES = 24;

/**
 * A DETX as rhythm-band tools write it: roles with embedded pictures, lines over 4 tracks with
 * two or three segments, off-screen voices, unlinked lipsyncs, loops and shots, entities.
 */
export function sampleDetx(lines: number): string {
  const tc = (t: number) => detxTimecode(t, 36000);
  const picture = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ'.repeat(200);
  const roles = Array.from(
    { length: ROLES },
    (_, i) =>
      `    <role color="#${(i * 9973).toString(16).padStart(6, '0').slice(-6)}" description="" id="role_${i}" name="Rôle ${i} &amp; co"><picture format="png">${picture}</picture></role>`,
  );
  const body: string[] = [];
  for (let i = 0; i < lines; i++) {
    const start = i * 1.2;
    if (i % 25 === 0) body.push(`    <loop number="${i / 25 + 1}" timecode="${tc(start)}"/>`);
    if (i % 10 === 0) body.push(`    <shot timecode="${tc(start)}"/>`);
    const off = i % 17 === 0 ? ' voice="off"' : '';
    body.push(`    <line role="role_${i % ROLES}" track="${i % 4}"${off}>`);
    body.push(`      <lipsync timecode="${tc(start)}" type="in_open"/>`);
    if (i % 13 === 0) body.push(`      <lipsync timecode="${tc(start + 0.04)}" link="off"/>`);
    body.push(
      `      <text>${escapeXmlText(`Réplique n° ${i} : « Qu'est-ce que tu fais là ? »`)}</text>`,
    );
    body.push(`      <lipsync timecode="${tc(start + 0.4)}" type="mpb"/>`);
    if (i % 3 === 0) body.push(`      <lipsync timecode="${tc(start + 0.52)}" type="mpb"/>`);
    body.push(`      <text>Et toi &lt;ici&gt; ?</text>`);
    body.push(`      <lipsync timecode="${tc(start + 1)}" type="out_open"/>`);
    body.push('    </line>');
  }
  return [
    '<?xml version="1.0" encoding="UTF-8" standalone="no" ?>',
    '<detx>',
    '  <header>',
    '    <cappella version="3.7.0"/>',
    '    <videofile timestamp="10:00:00:00">/films/episode.mp4</videofile>',
    '  </header>',
    '  <roles>',
    ...roles,
    '  </roles>',
    '  <body>',
    ...body,
    '  </body>',
    '</detx>',
    '',
  ].join('\n');
}

export interface ImportTimes {
  bytes: number;
  phrases: number;
  /** Milliseconds per import: parse, count for the dialog, convert. */
  runs: number[];
}

export function run(lines: number, runs: number): ImportTimes {
  const text = sampleDetx(lines);
  const times: ImportTimes = {
    bytes: new TextEncoder().encode(text).length,
    phrases: 0,
    runs: [],
  };
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    const document = parseDetx(text);
    convertedLineCount(document, DEFAULT_SPLIT_GAP);
    let id = 0;
    // The bench page is not a secure context: ids are counted instead of random.
    const project = convertToZezeraProject(document, 'Banc', DEFAULT_SPLIT_GAP, {
      newId: () => `id-${++id}`,
    });
    times.runs.push(performance.now() - start);
    times.phrases = project.phrases.length;
  }
  return times;
}

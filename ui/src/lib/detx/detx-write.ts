/* Writing a project as DETX. */
import { projectTimecodeOffset } from '$lib/document/timecode';
import type { Phrase, Role, ZezeraProject } from '$lib/document/types';
import { styledParts } from '$lib/band/runs';
import { segmentsOrWhole } from '$lib/editor/segments';
import { sortedRoles } from '$lib/editor/phrases';
import { DETX_FPS } from './detx-read';

/** Gaps shorter than this between a phrase and its segments get no lipsync of their own. */
const LIPSYNC_GAP = 0.02;
const CONTROL_CHARS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g;

const two = (n: number) => String(n).padStart(2, '0');

/** HH:MM:SS:FF at 25 frames/s of a project time plus the timecode offset, never negative. */
export function detxTimecode(seconds: number, offset: number): string {
  const total = Math.max(0, Math.round((seconds + offset) * DETX_FPS)) || 0;
  const wholeSeconds = Math.floor(total / DETX_FPS);
  return [
    Math.floor(wholeSeconds / 3600),
    Math.floor(wholeSeconds / 60) % 60,
    wholeSeconds % 60,
    total % DETX_FPS,
  ]
    .map(two)
    .join(':');
}

export function escapeXmlText(text: string): string {
  return text
    .replace(CONTROL_CHARS, '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;');
}

export function escapeXmlAttribute(text: string): string {
  return escapeXmlText(text).replace(/"/g, '&quot;');
}

/** The DETX id of a name: ASCII letters and digits, other runs as "_". */
function roleIdBase(name: string): string {
  return name
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

/** Role id → DETX id, for the roles in display order; repeats get "_2", "_3" … */
export function detxRoleIds(roles: readonly Role[]): Map<string, string> {
  const ids = new Map<string, string>();
  const taken = new Set<string>();
  sortedRoles(roles).forEach((role, index) => {
    const base = roleIdBase(role.name) || `role_${index + 1}`;
    let id = base;
    for (let n = 2; taken.has(id); n++) id = `${base}_${n}`;
    taken.add(id);
    ids.set(role.id, id);
  });
  return ids;
}

/** An off-screen voice: every non-blank part of the phrase is underlined. */
function isVoiceOff(phrase: Phrase): boolean {
  if (phrase.segments.length === 0) return phrase.formatting.hasUnderline;
  const spoken = phrase.segments.flatMap(styledParts).filter((part) => part.text.trim() !== '');
  return spoken.length > 0 && spoken.every((part) => part.underline);
}

function lineLines(phrase: Phrase, roleId: string, tc: (t: number) => string): string[] {
  const lipsync = (t: number, type: string) =>
    `      <lipsync timecode="${tc(t)}" type="${type}"/>`;
  const voice = isVoiceOff(phrase) ? ' voice="off"' : '';
  const out = [
    `    <line role="${escapeXmlAttribute(roleId)}" track="${phrase.trackId}"${voice}>`,
    lipsync(phrase.startTime, 'in_open'),
  ];
  const segments = segmentsOrWhole(phrase);
  if (segments[0].startTime - phrase.startTime > LIPSYNC_GAP) {
    out.push(lipsync(segments[0].startTime, 'mpb'));
  }
  segments.forEach((segment, i) => {
    if (segment.text) out.push(`      <text>${escapeXmlText(segment.text)}</text>`);
    const next = segments[i + 1];
    if (!next) return;
    out.push(lipsync(segment.endTime, 'mpb'));
    if (next.startTime - segment.endTime > LIPSYNC_GAP) out.push(lipsync(next.startTime, 'mpb'));
  });
  const last = segments[segments.length - 1];
  if (phrase.endTime - last.endTime > LIPSYNC_GAP) out.push(lipsync(last.endTime, 'mpb'));
  out.push(lipsync(phrase.endTime, 'out_open'), '    </line>');
  return out;
}

/** The body items in time order; at equal times loops, then shots, then lines. */
function bodyLines(project: ZezeraProject, ids: Map<string, string>, tc: (t: number) => string) {
  const items: { time: number; rank: number; lines: string[] }[] = [
    ...project.loops.map((loop) => ({
      time: loop.startTime,
      rank: 0,
      lines: [`    <loop number="${loop.autoNumber}" timecode="${tc(loop.startTime)}"/>`],
    })),
    ...project.bookmarks.map((mark) => ({
      time: mark.timecode,
      rank: 1,
      lines: [`    <shot timecode="${tc(mark.timecode)}"/>`],
    })),
    ...[...project.phrases]
      .sort((a, b) => a.startTime - b.startTime || a.trackId - b.trackId)
      .map((phrase) => ({
        time: phrase.startTime,
        rank: 2,
        lines: lineLines(phrase, ids.get(phrase.roleId) ?? '', tc),
      })),
  ];
  return items.sort((a, b) => a.time - b.time || a.rank - b.rank).flatMap((item) => item.lines);
}

/** The DETX text of a project (UTF-8 once written). */
export function writeDetx(project: ZezeraProject): string {
  const offset = projectTimecodeOffset(project);
  const tc = (t: number) => detxTimecode(t, offset);
  const ids = detxRoleIds(project.roles);
  const roleLines = sortedRoles(project.roles).map(
    (role) =>
      `    <role color="${escapeXmlAttribute(role.color || '#000000')}" description="" ` +
      `id="${escapeXmlAttribute(ids.get(role.id) ?? '')}" name="${escapeXmlAttribute(role.name)}"/>`,
  );
  return [
    '<?xml version="1.0" encoding="UTF-8" standalone="no" ?>',
    '<detx>',
    '',
    '  <header>',
    '    <cappella version="3.7.0"/>',
    `    <title>${escapeXmlText(project.metadata.name)}</title>`,
    `    <videofile timestamp="${tc(0)}">${escapeXmlText(project.video.source?.path ?? '')}</videofile>`,
    `    <last_position timecode="${tc(0)}" track="0"/>`,
    '  </header>',
    '',
    '  <roles>',
    ...roleLines,
    '  </roles>',
    '',
    '  <body>',
    ...bodyLines(project, ids, tc),
    '  </body>',
    '',
    '</detx>',
    '',
  ].join('\n');
}

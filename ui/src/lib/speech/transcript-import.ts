/*
 * The review of a transcript before it joins the band: its phrases (rows), its speakers turned
 * into new roles or mapped onto existing ones, merged, renamed or left out, and the import
 * itself as new roles and phrases. Every operation returns a new recap.
 */
import { defaultTrack, type ZezeraProject } from '$lib/document';
import type { Phrase, Role } from '$lib/document/types';
import { timecodeOf, timeContext } from '$lib/editor/time';
import { preciseCuts, segmentWords, usesSpaces, type CutMode } from './segmentation';
import type { SpokenPhrase } from './segmentation';
import type { Transcript } from './transcription-job';

export const TRANSCRIPT_IMPORTED = 'Transcription importée';
export const SPEAKER_COLOURS = [
  '#8b5cf6',
  '#06b6d4',
  '#f59e0b',
  '#10b981',
  '#ef4444',
  '#ec4899',
  '#a3e635',
  '#f97316',
];
export const CREATED_ROLE_FONT = 'Helvetica Neue, Helvetica, sans-serif';

export interface RecapSpeaker {
  speakerId: string;
  enabled: boolean;
  kind: 'create' | 'map';
  name: string;
  color: string;
  trackId: number;
  existingRoleId: string | null;
  mergedInto: string | null;
}

export interface RowOverride {
  speakerId?: string;
  text?: string;
}

export interface TranscriptRecap {
  rows: SpokenPhrase[];
  speakers: RecapSpeaker[];
  overrides: Record<number, RowOverride>;
  /** A speaker id, or null for "Toutes les voix". */
  filter: string | null;
  cutMode: CutMode;
  density: number;
  language: string | null;
  offsetSeconds: number;
}

export function speakerName(id: string): string {
  return `Speaker ${id}`;
}

/** The rows and one speaker per transcript speaker, tracks given in turn. */
export function initRecap(
  transcript: Transcript,
  project: ZezeraProject,
  offsetSeconds: number,
): TranscriptRecap {
  const tracks = project.timeline.tracks;
  return {
    rows: segmentWords(transcript.words, transcript.language, 'phrase', 0.5),
    speakers: transcript.speakers.map((id, i) => ({
      speakerId: id,
      enabled: true,
      kind: 'create',
      name: speakerName(id),
      color: SPEAKER_COLOURS[i % SPEAKER_COLOURS.length],
      trackId: tracks.length ? tracks[i % tracks.length].id : 0,
      existingRoleId: null,
      mergedInto: null,
    })),
    overrides: {},
    filter: null,
    cutMode: 'phrase',
    density: 0.5,
    language: transcript.language,
    offsetSeconds,
  };
}

function speakerOf(recap: TranscriptRecap, id: string): RecapSpeaker | undefined {
  return recap.speakers.find((s) => s.speakerId === id);
}

/** The speaker `id` finally stands for, following merges (a cycle stops where it closes). */
export function finalSpeaker(recap: TranscriptRecap, id: string): RecapSpeaker | undefined {
  const seen = new Set<string>();
  let speaker = speakerOf(recap, id);
  while (speaker?.mergedInto && !seen.has(speaker.speakerId)) {
    seen.add(speaker.speakerId);
    const next = speakerOf(recap, speaker.mergedInto);
    if (!next || seen.has(next.speakerId)) break;
    speaker = next;
  }
  return speaker;
}

export function rowSpeakerId(recap: TranscriptRecap, index: number): string {
  return recap.overrides[index]?.speakerId ?? recap.rows[index].speakerId;
}

export function rowText(recap: TranscriptRecap, index: number): string {
  return recap.overrides[index]?.text ?? recap.rows[index].text;
}

/** The rows shown under the speaker filter, with their index. */
export function visibleRows(recap: TranscriptRecap): number[] {
  return recap.rows
    .map((_, i) => i)
    .filter(
      (i) =>
        recap.filter === null ||
        finalSpeaker(recap, rowSpeakerId(recap, i))?.speakerId === recap.filter,
    );
}

/** The role a speaker's rows go to: its own or the one it maps; null when it imports nothing. */
function importsRows(speaker: RecapSpeaker | undefined): speaker is RecapSpeaker {
  return (
    !!speaker && speaker.enabled && (speaker.kind === 'create' || speaker.existingRoleId !== null)
  );
}

/** Rows that will become phrases. */
export function importedCount(recap: TranscriptRecap): number {
  return recap.rows.filter((_, i) => importsRows(finalSpeaker(recap, rowSpeakerId(recap, i))))
    .length;
}

function withSpeaker(
  recap: TranscriptRecap,
  id: string,
  change: (speaker: RecapSpeaker) => RecapSpeaker,
): TranscriptRecap {
  return {
    ...recap,
    speakers: recap.speakers.map((s) => (s.speakerId === id ? change(s) : s)),
  };
}

export const toggleEnabled = (recap: TranscriptRecap, id: string) =>
  withSpeaker(recap, id, (s) => ({ ...s, enabled: !s.enabled }));
export const setKind = (recap: TranscriptRecap, id: string, kind: 'create' | 'map') =>
  withSpeaker(recap, id, (s) => ({ ...s, kind }));
export const setName = (recap: TranscriptRecap, id: string, name: string) =>
  withSpeaker(recap, id, (s) => ({ ...s, name }));
export const setColor = (recap: TranscriptRecap, id: string, color: string) =>
  withSpeaker(recap, id, (s) => ({ ...s, color }));
export const setTrack = (recap: TranscriptRecap, id: string, trackId: number) =>
  withSpeaker(recap, id, (s) => ({ ...s, trackId }));
export const setExistingRole = (recap: TranscriptRecap, id: string, roleId: string | null) =>
  withSpeaker(recap, id, (s) => ({ ...s, kind: 'map', existingRoleId: roleId }));
/** Speaker `from`'s rows go to `into` ("Fusionner une autre voix ici"). */
export const merge = (recap: TranscriptRecap, from: string, into: string) =>
  from === into ? recap : withSpeaker(recap, from, (s) => ({ ...s, mergedInto: into }));
export const unmerge = (recap: TranscriptRecap, id: string) =>
  withSpeaker(recap, id, (s) => ({ ...s, mergedInto: null }));

function withOverride(recap: TranscriptRecap, index: number, change: RowOverride) {
  return {
    ...recap,
    overrides: { ...recap.overrides, [index]: { ...recap.overrides[index], ...change } },
  };
}

export const reassignRow = (recap: TranscriptRecap, index: number, speakerId: string) =>
  withOverride(recap, index, { speakerId });
export const editRowText = (recap: TranscriptRecap, index: number, text: string) =>
  withOverride(recap, index, { text });

/** A row given to an existing role: through the speaker mapping that role, made when none. */
export function reassignRowToRole(
  recap: TranscriptRecap,
  index: number,
  role: Pick<Role, 'id' | 'name' | 'color'>,
  trackId: number,
): TranscriptRecap {
  let next = recap;
  let speaker = recap.speakers.find((s) => s.kind === 'map' && s.existingRoleId === role.id);
  if (!speaker) {
    speaker = {
      speakerId: `role:${role.id}`,
      enabled: true,
      kind: 'map',
      name: role.name,
      color: role.color,
      trackId,
      existingRoleId: role.id,
      mergedInto: null,
    };
    next = { ...recap, speakers: [...recap.speakers, speaker] };
  }
  return reassignRow(next, index, speaker.speakerId);
}

function shiftedSegments(
  recap: TranscriptRecap,
  index: number,
  text: string,
  start: number,
  end: number,
) {
  const row = recap.rows[index];
  if (recap.overrides[index]?.text !== undefined || recap.cutMode === 'phrase')
    return [{ text, startTime: start, endTime: end }];
  const cuts = preciseCuts(row.words, recap.density);
  const spaced = usesSpaces(recap.language);
  const bounds = [-1, ...cuts, row.words.length - 1];
  return bounds.slice(1).map((last, i) => {
    const words = row.words.slice(bounds[i] + 1, last + 1);
    const isLast = i === bounds.length - 2;
    return {
      text: words.map((w) => w.text).join(spaced ? ' ' : '') + (spaced && !isLast ? ' ' : ''),
      startTime: words[0].startMs / 1000 + recap.offsetSeconds,
      endTime: words[words.length - 1].endMs / 1000 + recap.offsetSeconds,
    };
  });
}

/**
 * The project with the transcript imported: new roles for the enabled speakers to create, the
 * rows of enabled speakers as phrases shifted by the offset, the transcription language set.
 */
export function applyImport(
  doc: ZezeraProject,
  recap: TranscriptRecap,
  newId: () => string,
): ZezeraProject {
  const roleOf = new Map<string, string>();
  const roles = [...doc.roles];
  let order = doc.roles.reduce((max, role) => Math.max(max, role.sortOrder), -1);
  for (const speaker of recap.speakers) {
    if (!speaker.enabled || speaker.mergedInto) continue;
    if (speaker.kind === 'map') {
      if (speaker.existingRoleId && roles.some((r) => r.id === speaker.existingRoleId))
        roleOf.set(speaker.speakerId, speaker.existingRoleId);
      continue;
    }
    const role: Role = {
      id: newId(),
      name: speaker.name.trim() || speakerName(speaker.speakerId),
      color: speaker.color,
      font: CREATED_ROLE_FONT,
      isVisible: true,
      sortOrder: ++order,
    };
    roles.push(role);
    roleOf.set(speaker.speakerId, role.id);
  }
  const tracks = doc.timeline.tracks.length ? doc.timeline.tracks : [defaultTrack(0)];
  const time = timeContext(doc);
  const phrases: Phrase[] = [];
  recap.rows.forEach((row, index) => {
    const speaker = finalSpeaker(recap, rowSpeakerId(recap, index));
    if (!speaker?.enabled) return;
    const roleId = roleOf.get(speaker.speakerId);
    if (!roleId) return;
    const start = row.startMs / 1000 + recap.offsetSeconds;
    const end = row.endMs / 1000 + recap.offsetSeconds;
    const text = rowText(recap, index);
    phrases.push({
      id: newId(),
      startTime: start,
      endTime: end,
      startTC: timecodeOf(start, time),
      endTC: timecodeOf(end, time),
      text,
      roleId,
      trackId: tracks.some((t) => t.id === speaker.trackId) ? speaker.trackId : tracks[0].id,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: shiftedSegments(recap, index, text, start, end),
    });
  });
  return {
    ...doc,
    metadata: {
      ...doc.metadata,
      ...(recap.language ? { transcriptionLanguage: recap.language } : {}),
    },
    roles,
    timeline: { ...doc.timeline, tracks },
    phrases: [...doc.phrases, ...phrases],
  };
}

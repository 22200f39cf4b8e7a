/* A new project from a read DETX document. */
import { createProject, defaultTrack, MAX_TRACKS } from '$lib/document';
import type { Bookmark, Loop, Phrase, Role, Segment, ZezeraProject } from '$lib/document/types';
import { formatProjectTimecode } from '$lib/document/timecode';
import { resolveFrom } from '$lib/files/paths';
import { DETX_FPS, detxSeconds, joinText, type DetxDocument, type DetxLine } from './detx-read';

export const INVALID_SPLIT_GAP = 'La pause minimale doit être un nombre positif ou nul.';
export const DEFAULT_SPLIT_GAP = 1;
const DETX_ROLE_FONT = 'Sans-serif';
const MIN_TRACKS = 2;
/** Seconds of band after the last phrase. */
const TAIL_SECONDS = 10;

interface TimedSegment {
  text: string;
  start: number;
  end: number;
}

interface TimedLine {
  role: string;
  track: number;
  start: number;
  end: number;
  voiceOff: boolean;
  segments: TimedSegment[];
}

const frames = (seconds: number) => Math.round(seconds * DETX_FPS);

/** The largest value of a list of any length (a spread into `Math.max` has a limit). */
function latest<T>(items: readonly T[], value: (item: T) => number, start: number): number {
  return items.reduce((max, item) => Math.max(max, value(item)), start);
}

/** Segment texts that read as one sentence once joined: a space where two words would meet. */
function spacedTexts(segments: readonly TimedSegment[]): string[] {
  const texts = segments.map((s) => s.text);
  let previous = -1;
  texts.forEach((text, i) => {
    if (!text) return;
    if (previous >= 0) texts[previous] = joinText(texts[previous], text).slice(0, -text.length);
    previous = i;
  });
  return texts;
}

function timedLine(line: DetxLine, offset: number): TimedLine {
  const at = (tc: string) => Math.max(0, detxSeconds(tc) - offset);
  return {
    role: line.role,
    track: line.track,
    start: at(line.startTC),
    end: at(line.endTC),
    voiceOff: line.voiceOff,
    segments: line.segments.map((s) => ({ text: s.text, start: at(s.startTC), end: at(s.endTC) })),
  };
}

/**
 * Groups of a line's segments separated by pauses of at least `gap` seconds (compared in
 * frames). Empty segments never open a group; those between groups are dropped.
 */
function pauseGroups(segments: TimedSegment[], gap: number): TimedSegment[][] {
  const groups: TimedSegment[][] = [];
  let current: TimedSegment[] | null = null;
  let latestEnd = 0;
  let pendingEmpty: TimedSegment[] = [];
  for (const segment of segments) {
    if (!segment.text) {
      pendingEmpty.push(segment);
      continue;
    }
    if (current && (frames(segment.start) - frames(latestEnd)) / DETX_FPS < gap) {
      current.push(...pendingEmpty, segment);
      latestEnd = Math.max(latestEnd, segment.end);
    } else {
      current = [segment];
      groups.push(current);
      latestEnd = segment.end;
    }
    pendingEmpty = [];
  }
  return groups;
}

/** The line as one or more lines, cut at pauses of at least `gap` seconds. */
export function splitAtPauses(line: TimedLine, gap: number): TimedLine[] {
  if (gap <= 0) return [line];
  const groups = pauseGroups(line.segments, gap);
  if (groups.length <= 1) return [line];
  return groups.map((segments) => ({
    ...line,
    segments,
    start: segments[0].start,
    end: latest(segments, (s) => s.end, segments[0].end),
  }));
}

function checkedGap(gap: number): number {
  if (!Number.isFinite(gap) || gap < 0) throw new Error(INVALID_SPLIT_GAP);
  return gap;
}

/** The lines the project will hold at that gap (the dialog's comparison). */
export function convertedLineCount(document: DetxDocument, gap: number): number {
  const offset = detxSeconds(document.header.videoStartTimestamp);
  return document.lines
    .map((line) => timedLine(line, offset))
    .reduce((n, line) => n + splitAtPauses(line, checkedGap(gap)).length, 0);
}

function uniqueRoles(document: DetxDocument): Role[] {
  const seen = new Set<string>();
  return document.roles
    .filter((role) => !seen.has(role.id) && seen.add(role.id))
    .map((role, index) => ({
      id: role.id,
      name: role.name,
      color: role.color || '#000000',
      font: DETX_ROLE_FONT,
      isVisible: true,
      sortOrder: index,
    }));
}

function phraseOf(line: TimedLine, trackCount: number, offset: number, id: string): Phrase {
  const tc = (t: number) => formatProjectTimecode(t, offset, DETX_FPS);
  const texts = spacedTexts(line.segments);
  const segments: Segment[] =
    line.segments.length > 0
      ? line.segments.map((s, i) => ({
          text: texts[i],
          startTime: s.start,
          endTime: s.end,
          ...(line.voiceOff && s.text ? { underline: true } : {}),
        }))
      : [{ text: '', startTime: line.start, endTime: line.end }];
  return {
    id,
    startTime: line.start,
    endTime: line.end,
    startTC: tc(line.start),
    endTC: tc(line.end),
    text: segments.map((s) => s.text).join(''),
    roleId: line.role,
    trackId: Math.min(Math.max(0, line.track), trackCount - 1),
    formatting: { isBold: false, isItalic: false, hasUnderline: line.voiceOff },
    segments,
  };
}

function loopsOf(
  document: DetxDocument,
  phrases: Phrase[],
  offset: number,
  total: number,
  newId: () => string,
): Loop[] {
  const marks = document.loops
    .map((loop) => ({
      number: loop.number,
      start: Math.max(0, detxSeconds(loop.timecode) - offset),
    }))
    .sort((a, b) => a.start - b.start);
  const tc = (t: number) => formatProjectTimecode(t, offset, DETX_FPS);
  return marks.flatMap((mark, index) => {
    const end = marks[index + 1]?.start ?? total;
    if (end <= mark.start) return [];
    const roleIds = [
      ...new Set(
        phrases.filter((p) => p.startTime < end && p.endTime > mark.start).map((p) => p.roleId),
      ),
    ];
    return [
      {
        id: newId(),
        autoNumber: mark.number > 0 ? mark.number : index + 1,
        label: '',
        startTime: mark.start,
        endTime: end,
        startTC: tc(mark.start),
        endTC: tc(end),
        roleIds,
      },
    ];
  });
}

export interface ConvertOptions {
  newId?: () => string;
  now?: () => Date;
  /** The DETX file's folder, against which a relative video path is read. */
  folder?: string;
  /** The video's path when it was found elsewhere than the file says. */
  video?: string;
}

/** A new project holding the DETX document's roles, tracks, phrases, loops and shots. */
export function convertToZezeraProject(
  document: DetxDocument,
  name: string,
  splitGapSeconds: number,
  options: ConvertOptions = {},
): ZezeraProject {
  const gap = checkedGap(splitGapSeconds);
  const newId = options.newId ?? (() => crypto.randomUUID());
  const offset = detxSeconds(document.header.videoStartTimestamp);
  const highestTrack = latest(document.lines, (line) => line.track, -1);
  const trackCount = Math.max(MIN_TRACKS, Math.min(highestTrack + 1, MAX_TRACKS));
  const phrases = document.lines
    .flatMap((line) => splitAtPauses(timedLine(line, offset), gap))
    .map((line) => phraseOf(line, trackCount, offset, newId()));
  const videoPath =
    options.video ?? resolveFrom(options.folder ?? '', document.header.videoFile.trim());
  const base = createProject({ name, videoPath: videoPath || null, newId, now: options.now });
  const latestEnd = latest(phrases, (p) => p.endTime, 0);
  const totalDuration =
    phrases.length > 0 ? Math.ceil(latestEnd) + TAIL_SECONDS : base.timeline.totalDuration;
  const source = base.video.source && {
    ...base.video.source,
    duration: totalDuration,
    fps: DETX_FPS,
    dimensions: { width: 1920, height: 1080 },
  };
  const bookmarks: Bookmark[] = document.shots.map((shot) => {
    const time = Math.max(0, detxSeconds(shot.timecode) - offset);
    return {
      id: newId(),
      timecode: time,
      timecodeString: formatProjectTimecode(time, offset, DETX_FPS),
      label: '',
      source: 'auto',
    };
  });
  return {
    ...base,
    video: { ...base.video, ...(source ? { source } : {}) },
    timeline: {
      ...base.timeline,
      totalDuration,
      startTimecodeOffset: offset,
      tracks: Array.from({ length: trackCount }, (_, index) => defaultTrack(index)),
    },
    roles: uniqueRoles(document),
    phrases,
    loops: loopsOf(document, phrases, offset, totalDuration, newId),
    bookmarks,
  };
}

import type {
  AdaptationSection,
  Bookmark,
  CustomSign,
  Loop,
  Phrase,
  Role,
  RoleCategory,
  Track,
  ZezeraProject,
} from '$lib/document';

/** The editable content of a project, as the history keeps it. Arrays are shared, not copied. */
export interface HistorySnapshot {
  phrases: Phrase[];
  roles: Role[];
  bookmarks: Bookmark[];
  loops: Loop[];
  tracks: Track[];
  totalDuration: number;
  /** Identifies the media `totalDuration` belongs to. */
  durationSource: string;
  startTimecodeOffset: number;
  roleCategories: RoleCategory[];
  customSigns: CustomSign[];
  adaptation: AdaptationSection | undefined;
  transcriptionLanguage: string | null;
}

export const EMPTY_SNAPSHOT: HistorySnapshot = {
  phrases: [],
  roles: [],
  bookmarks: [],
  loops: [],
  tracks: [],
  totalDuration: 0,
  durationSource: '',
  startTimecodeOffset: 0,
  roleCategories: [],
  customSigns: [],
  adaptation: undefined,
  transcriptionLanguage: null,
};

/** The media a band duration belongs to: the video's path, duration, rate and clip. */
export function durationSource(doc: ZezeraProject): string {
  const source = doc.video.source;
  return JSON.stringify([
    source?.path ?? null,
    source?.duration ?? null,
    source?.fps ?? null,
    source?.clip ?? null,
    doc.video.videoInfo?.durationSec ?? null,
  ]);
}

export function takeSnapshot(doc: ZezeraProject | null): HistorySnapshot {
  if (!doc) return EMPTY_SNAPSHOT;
  return {
    phrases: doc.phrases,
    roles: doc.roles,
    bookmarks: doc.bookmarks,
    loops: doc.loops,
    tracks: doc.timeline.tracks,
    totalDuration: doc.timeline.totalDuration,
    durationSource: durationSource(doc),
    startTimecodeOffset: doc.timeline.startTimecodeOffset ?? 0,
    roleCategories: doc.roleCategories ?? [],
    customSigns: doc.customSigns,
    adaptation: doc.adaptation,
    transcriptionLanguage: doc.metadata.transcriptionLanguage ?? null,
  };
}

/**
 * The document with the snapshot's content; the duration only when it belongs to the same
 * media, so that an undo never brings back the length of a replaced video.
 */
export function applySnapshot(doc: ZezeraProject, snapshot: HistorySnapshot): ZezeraProject {
  const sameMedia = snapshot.durationSource === durationSource(doc);
  const { adaptation: _adaptation, roleCategories: _categories, ...rest } = doc;
  const { transcriptionLanguage: _language, ...metadata } = doc.metadata;
  const { startTimecodeOffset: _offset, ...timeline } = doc.timeline;
  return {
    ...rest,
    metadata: {
      ...metadata,
      ...(snapshot.transcriptionLanguage !== null
        ? { transcriptionLanguage: snapshot.transcriptionLanguage }
        : {}),
    },
    timeline: {
      ...timeline,
      tracks: snapshot.tracks,
      totalDuration: sameMedia ? snapshot.totalDuration : doc.timeline.totalDuration,
      ...(snapshot.startTimecodeOffset !== 0 || doc.timeline.startTimecodeOffset !== undefined
        ? { startTimecodeOffset: snapshot.startTimecodeOffset }
        : {}),
    },
    phrases: snapshot.phrases,
    roles: snapshot.roles,
    bookmarks: snapshot.bookmarks,
    loops: snapshot.loops,
    customSigns: snapshot.customSigns,
    ...(snapshot.roleCategories.length > 0 || doc.roleCategories !== undefined
      ? { roleCategories: snapshot.roleCategories }
      : {}),
    ...(snapshot.adaptation !== undefined ? { adaptation: snapshot.adaptation } : {}),
  };
}

/** True when replacing the adaptation is part of moving to this snapshot. */
export function changesAdaptation(doc: ZezeraProject, snapshot: HistorySnapshot): boolean {
  return JSON.stringify(doc.adaptation ?? null) !== JSON.stringify(snapshot.adaptation ?? null);
}

/* Subtitle cues as phrases of one role on one track of the open project. */
import { DEFAULT_ROLE_FONT, defaultTrack, type ZezeraProject } from '$lib/document';
import type { Phrase, Role } from '$lib/document/types';
import { sortedRoles } from '$lib/editor/phrases';
import { formattingOf, withRuns } from '$lib/editor/segments';
import { timecodeOf, timeContext } from '$lib/editor/time';
import type { SubtitleCue } from './subtitle-read';

export const NEW_SUBTITLE_ROLE = { name: 'Sous-titres', color: '#6366f1' } as const;
export const NEW_ROLE_CHOICE = 'new';
export const SUBTITLES_IMPORTED = 'Sous-titres importés';
export const EMBEDDED_SUBTITLES_IMPORTED = 'Sous-titres intégrés importés';

export interface SubtitleTarget {
  /** A role id, or `NEW_ROLE_CHOICE` for a new role "Sous-titres". */
  role: string;
  trackId: number;
}

export interface ChoiceOption {
  value: string;
  label: string;
}

/** The project's role "Sous-titres", made by an earlier import or by hand. */
function subtitleRole(roles: readonly Role[]): Role | undefined {
  return sortedRoles(roles).find((role) => role.name.trim() === NEW_SUBTITLE_ROLE.name);
}

/** The role choices: the roles in display order, then the new role unless one has its name. */
export function roleChoices(project: ZezeraProject): ChoiceOption[] {
  const roles = sortedRoles(project.roles).map((role) => ({ value: role.id, label: role.name }));
  if (subtitleRole(project.roles)) return roles;
  return [
    ...roles,
    { value: NEW_ROLE_CHOICE, label: `+ Créer un rôle "${NEW_SUBTITLE_ROLE.name}"` },
  ];
}

/** The track choices; "Piste 1 (sera créée)" when the project has none. */
export function trackChoices(project: ZezeraProject): ChoiceOption[] {
  const tracks = project.timeline.tracks;
  if (tracks.length === 0) return [{ value: '0', label: 'Piste 1 (sera créée)' }];
  return tracks.map((track) => ({ value: String(track.id), label: track.name }));
}

/** The first role, else the new one; the first track. */
export function defaultTarget(project: ZezeraProject): SubtitleTarget {
  const first = sortedRoles(project.roles)[0];
  return { role: first?.id ?? NEW_ROLE_CHOICE, trackId: project.timeline.tracks[0]?.id ?? 0 };
}

/** The document with the cues added as phrases, as they are (no overlap checks). */
export function withSubtitleCues(
  doc: ZezeraProject,
  cues: readonly SubtitleCue[],
  target: SubtitleTarget,
  newId: () => string,
): ZezeraProject {
  if (cues.length === 0) return doc;
  let roles = doc.roles;
  let roleId =
    target.role === NEW_ROLE_CHOICE
      ? (subtitleRole(doc.roles)?.id ?? NEW_ROLE_CHOICE)
      : target.role;
  if (roleId === NEW_ROLE_CHOICE) {
    const role: Role = {
      id: newId(),
      ...NEW_SUBTITLE_ROLE,
      font: DEFAULT_ROLE_FONT,
      isVisible: true,
      sortOrder: doc.roles.length,
    };
    roles = [...doc.roles, role];
    roleId = role.id;
  }
  const tracks = doc.timeline.tracks.length > 0 ? doc.timeline.tracks : [defaultTrack(0)];
  const trackId = doc.timeline.tracks.length > 0 ? target.trackId : 0;
  const time = timeContext(doc);
  const phrases: Phrase[] = cues.map((cue) => {
    const segment = withRuns(
      { text: cue.text, startTime: cue.startTime, endTime: cue.endTime },
      cue.runs ?? [],
    );
    return {
      id: newId(),
      startTime: cue.startTime,
      endTime: cue.endTime,
      startTC: timecodeOf(cue.startTime, time),
      endTC: timecodeOf(cue.endTime, time),
      text: cue.text,
      roleId,
      trackId,
      formatting: formattingOf([segment]),
      segments: [segment],
    };
  });
  return {
    ...doc,
    roles,
    timeline: { ...doc.timeline, tracks },
    phrases: [...doc.phrases, ...phrases],
  };
}

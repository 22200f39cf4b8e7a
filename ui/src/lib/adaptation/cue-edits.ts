/*
 * Editing the adapted lines of a version: a new line at the cursor, merging lines, deleting
 * them and cutting one in two (at the word boundary nearest the cut).
 */
import { formatProjectTimecode, projectFps, projectTimecodeOffset } from '$lib/document';
import { findVersion, freshIdSource } from '$lib/document/adaptation';
import { AdaptationError } from '$lib/document/errors';
import type { Phrase, ZezeraProject } from '$lib/document/types';
import { ADAPTATION_TEXTS, byStart, EMPTY_LINK, linkOf, requireCue, withVersion } from './versions';

/**
 * An empty, unlinked adapted phrase of two seconds at the cursor (rounded to the frame), on the
 * selected phrase's track when unlocked and shown, else the first such track; its role is the
 * selected phrase's, else the track's, else the first role.
 */
export function createCueAtCursor(
  project: ZezeraProject,
  versionId: string,
  time: number,
  selectedId: string | null,
  newId: () => string,
): ZezeraProject {
  const version = findVersion(project, versionId);
  const selected = version.phrases.find((p) => p.id === selectedId) ?? null;
  const usable = version.tracks.filter((t) => !t.isLocked && t.isVisible);
  const track = usable.find((t) => t.id === selected?.trackId) ?? usable[0];
  if (!track) throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.noTrack);
  const roleId = selected?.roleId ?? track.roleId ?? project.roles[0]?.id ?? '';
  const fps = projectFps(project);
  const start = Math.max(0, Math.round(time * fps) / fps);
  const end = Math.min(project.timeline.totalDuration, start + 2);
  if (end - start < 0.05) throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.atEnd);
  const id = freshIdSource(project, newId)();
  const offset = projectTimecodeOffset(project);
  const phrase: Phrase = {
    id,
    startTime: start,
    endTime: end,
    startTC: formatProjectTimecode(start, offset, fps),
    endTC: formatProjectTimecode(end, offset, fps),
    text: '',
    roleId,
    trackId: track.id,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: [{ text: '', startTime: start, endTime: end }],
  };
  return withVersion(project, versionId, (v) => ({
    ...v,
    phrases: [...v.phrases, phrase].sort(byStart),
    cues: { ...v.cues, [id]: { ...EMPTY_LINK } },
  }));
}

/**
 * The selected adapted lines as one, linked to every VO line any of them translated (with the
 * fingerprints they stored), not validated.
 */
export function mergeCues(
  project: ZezeraProject,
  versionId: string,
  ids: readonly string[],
): ZezeraProject {
  return withVersion(project, versionId, (version) => {
    const chosen = version.phrases.filter((p) => ids.includes(p.id)).sort(byStart);
    const refuse = (message: string): never => {
      throw new AdaptationError('CUE_MISSING', message);
    };
    if (chosen.length < 2) refuse(ADAPTATION_TEXTS.mergeFew);
    if (new Set(chosen.map((p) => p.trackId)).size > 1) refuse(ADAPTATION_TEXTS.mergeTrack);
    if (new Set(chosen.map((p) => p.roleId)).size > 1) refuse(ADAPTATION_TEXTS.mergeRole);
    const [first, last] = [chosen[0], chosen[chosen.length - 1]];
    const between = version.phrases.some(
      (p) =>
        !ids.includes(p.id) &&
        p.trackId === first.trackId &&
        p.startTime >= first.startTime &&
        p.startTime < last.endTime,
    );
    if (between) refuse(ADAPTATION_TEXTS.mergeBetween);
    const end = Math.max(...chosen.map((p) => p.endTime));
    const text = chosen
      .map((p) => p.text.trim())
      .filter(Boolean)
      .join(' ');
    const merged: Phrase = {
      ...first,
      endTime: end,
      endTC: chosen.find((p) => p.endTime === end)!.endTC,
      text,
      segments: chosen.flatMap((p) => p.segments),
    };
    const links = chosen.map((p) => linkOf(version, p.id));
    const sourceIds = [...new Set(links.flatMap((l) => l.sourceIds))];
    const sourceFingerprints = Object.fromEntries(
      sourceIds.map((s) => [
        s,
        links.find((l) => s in l.sourceFingerprints)!.sourceFingerprints[s],
      ]),
    );
    const gone = new Set(chosen.slice(1).map((p) => p.id));
    const cues = Object.fromEntries(Object.entries(version.cues).filter(([id]) => !gone.has(id)));
    cues[first.id] = { sourceIds, sourceFingerprints, validated: false };
    return {
      ...version,
      phrases: version.phrases
        .filter((p) => !gone.has(p.id))
        .map((p) => (p.id === first.id ? merged : p)),
      cues,
    };
  });
}

/** The version without the adapted phrases `ids` and their links; each must exist. */
export function deleteCues(
  project: ZezeraProject,
  versionId: string,
  ids: readonly string[],
): ZezeraProject {
  return withVersion(project, versionId, (version) => {
    const gone = new Set(ids);
    const phrases = version.phrases.filter((p) => !gone.has(p.id));
    if (version.phrases.length - phrases.length !== gone.size) {
      throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.deleteMissing);
    }
    if (gone.size === 0) return version;
    const cues = Object.fromEntries(Object.entries(version.cues).filter(([id]) => !gone.has(id)));
    return { ...version, phrases, cues };
  });
}

/**
 * The adapted line cut in two at `time`, its text at `textIndex`; both halves translate the same
 * VO lines (with the fingerprints stored) and are not validated.
 */
export function sliceCue(
  project: ZezeraProject,
  versionId: string,
  id: string,
  time: number,
  textIndex: number,
  newId: () => string,
): ZezeraProject {
  const fps = projectFps(project);
  const offset = projectTimecodeOffset(project);
  const tc = (t: number) => formatProjectTimecode(t, offset, fps);
  return withVersion(project, versionId, (version) => {
    const phrase = requireCue(version, id);
    if (time - phrase.startTime < 0.05 || phrase.endTime - time < 0.05) {
      throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.sliceOutside);
    }
    const rightId = freshIdSource(project, newId)();
    const cut = Math.max(0, Math.min(phrase.text.length, textIndex));
    const half = (pid: string, text: string, start: number, end: number): Phrase => ({
      ...phrase,
      id: pid,
      startTime: start,
      endTime: end,
      startTC: tc(start),
      endTC: tc(end),
      text,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text, startTime: start, endTime: end }],
    });
    const left = half(id, phrase.text.slice(0, cut).trim(), phrase.startTime, time);
    const right = half(rightId, phrase.text.slice(cut).trim(), time, phrase.endTime);
    const link = { ...linkOf(version, id), validated: false };
    return {
      ...version,
      phrases: version.phrases.flatMap((p) => (p.id === id ? [left, right] : [p])).sort(byStart),
      cues: { ...version.cues, [id]: link, [rightId]: { ...link } },
    };
  });
}

/** Where to cut a text for a cut at `share` (0–1) of its time: the nearest word boundary. */
export function wordBoundaryNear(text: string, share: number): number {
  const target = Math.round(text.length * Math.max(0, Math.min(1, share)));
  let best = text.length;
  for (let i = 0; i <= text.length; i++) {
    const boundary = i === 0 || i === text.length || text[i - 1] === ' ';
    if (boundary && Math.abs(i - target) < Math.abs(best - target)) best = i;
  }
  return best;
}

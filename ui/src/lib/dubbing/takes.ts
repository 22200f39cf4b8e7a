/*
 * The takes of a project's dubbing section: pure operations returning a new section, and the
 * queries the dubbing workspace asks. A take is "retained" for its phrase when
 * `selectedTakeByPhrase` names it.
 */
import { createDubbingSection } from '$lib/document/audio';
import type { DubbingSection, DubbingTake, Phrase, ZezeraProject } from '$lib/document/types';

export function dubbingOf(project: ZezeraProject): DubbingSection {
  return project.dubbing ?? createDubbingSection(project);
}

/** Newest first. */
export function takesOfPhrase(section: DubbingSection, phraseId: string): DubbingTake[] {
  return section.takes
    .filter((take) => take.phraseId === phraseId)
    .sort((a, b) => b.recordedAt.localeCompare(a.recordedAt));
}

/** The n-th take of a phrase, oldest first, 1-based. */
export function nthTake(section: DubbingSection, phraseId: string, n: number): DubbingTake | null {
  const oldestFirst = takesOfPhrase(section, phraseId).reverse();
  return oldestFirst[n - 1] ?? null;
}

/** The neighbour of `current` in `list` (±1), null when it would not move; the first when absent. */
export function neighbourTake(
  list: readonly DubbingTake[],
  currentId: string | null,
  step: 1 | -1,
): DubbingTake | null {
  const index = list.findIndex((take) => take.id === currentId);
  if (index < 0) return list[0] ?? null;
  return list[index + step] ?? null;
}

/**
 * The take number of a digit key, 1 to 9 on the main row (with or without Shift: AZERTY gives the
 * digit with Shift) or on the keypad while it types digits (without Num Lock it moves); null with
 * another modifier or key.
 */
export function digitTakeNumber(press: {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}): number | null {
  if (press.ctrlKey || press.altKey || press.metaKey) return null;
  const row = /^Digit([1-9])$/.exec(press.code);
  if (row) return Number(row[1]);
  const pad = /^Numpad([1-9])$/.exec(press.code);
  return pad && press.key === pad[1] ? Number(pad[1]) : null;
}

/** Appends; retained when `select` or when the phrase has none yet. */
export function addDubbingTake(
  section: DubbingSection,
  take: DubbingTake,
  select = true,
): DubbingSection {
  const retained = select || !section.selectedTakeByPhrase[take.phraseId];
  return {
    ...section,
    takes: [...section.takes, take],
    selectedTakeByPhrase: retained
      ? { ...section.selectedTakeByPhrase, [take.phraseId]: take.id }
      : section.selectedTakeByPhrase,
  };
}

/** Removes; a phrase that lost its retained take retains its newest remaining one, or none. */
export function deleteDubbingTakes(
  section: DubbingSection,
  ids: readonly string[],
): DubbingSection {
  const gone = new Set(ids);
  const takes = section.takes.filter((take) => !gone.has(take.id));
  const selected: Record<string, string> = {};
  for (const [phraseId, takeId] of Object.entries(section.selectedTakeByPhrase)) {
    if (!gone.has(takeId)) {
      selected[phraseId] = takeId;
      continue;
    }
    const newest = takesOfPhrase({ ...section, takes }, phraseId)[0];
    if (newest) selected[phraseId] = newest.id;
  }
  return { ...section, takes, selectedTakeByPhrase: selected };
}

/** Re-adds the takes not present; retained again when they were, or when their phrase has none. */
export function restoreDubbingTakes(
  section: DubbingSection,
  takes: readonly DubbingTake[],
  retained: Readonly<Record<string, string>>,
): DubbingSection {
  const present = new Set(section.takes.map((take) => take.id));
  const back = takes.filter((take) => !present.has(take.id));
  const selected = { ...section.selectedTakeByPhrase };
  for (const take of back) {
    if (retained[take.phraseId] === take.id || !selected[take.phraseId]) {
      selected[take.phraseId] = take.id;
    }
  }
  return { ...section, takes: [...section.takes, ...back], selectedTakeByPhrase: selected };
}

export function selectDubbingTake(
  section: DubbingSection,
  phraseId: string,
  takeId: string,
): DubbingSection {
  return {
    ...section,
    selectedTakeByPhrase: { ...section.selectedTakeByPhrase, [phraseId]: takeId },
  };
}

function patchTake(
  section: DubbingSection,
  takeId: string,
  patch: (take: DubbingTake) => Partial<DubbingTake>,
): DubbingSection {
  return {
    ...section,
    takes: section.takes.map((take) => (take.id === takeId ? { ...take, ...patch(take) } : take)),
  };
}

export const setTakeGain = (section: DubbingSection, takeId: string, gain: number) =>
  patchTake(section, takeId, () => ({
    gain: Number.isFinite(gain) ? Math.min(4, Math.max(0, gain)) : 1,
  }));

export const setTakeOffset = (section: DubbingSection, takeId: string, seconds: number) =>
  patchTake(section, takeId, () => ({ offset: seconds }));

export const realignTake = (section: DubbingSection, takeId: string, anchor: number) =>
  patchTake(section, takeId, () => ({ anchorTime: anchor }));

/** A name of the user's own; an empty one gives the take back its number. */
export const renameTake = (section: DubbingSection, takeId: string, name: string) =>
  patchTake(section, takeId, () => ({ name: name.trim() || undefined }));

/** Start within [0, duration − 0.05], end within [0, duration − start − 0.05]. */
export function clampedTrims(
  take: Pick<DubbingTake, 'duration'>,
  start: number,
  end: number,
): { trimStart: number; trimEnd: number } {
  const trimStart = Math.min(Math.max(0, start), Math.max(0, take.duration - 0.05));
  const trimEnd = Math.min(Math.max(0, end), Math.max(0, take.duration - trimStart - 0.05));
  return { trimStart, trimEnd };
}

export const setTakeTrim = (section: DubbingSection, takeId: string, start: number, end: number) =>
  patchTake(section, takeId, (take) => clampedTrims(take, start, end));

/**
 * Moves a take onto `phrase`: no longer retained on its old phrase, retained on the new one when
 * that has none.
 */
export function reattachDubbingTake(
  section: DubbingSection,
  takeId: string,
  phrase: Pick<Phrase, 'id' | 'roleId'>,
): DubbingSection {
  const take = section.takes.find((t) => t.id === takeId);
  if (!take) return section;
  const retained = { ...section.selectedTakeByPhrase };
  if (retained[take.phraseId] === takeId) delete retained[take.phraseId];
  retained[phrase.id] ??= takeId;
  const moved = patchTake(section, takeId, () => ({ phraseId: phrase.id, roleId: phrase.roleId }));
  return { ...moved, selectedTakeByPhrase: retained };
}

/** A role's phrases by start time. */
export function phrasesOfRole(project: ZezeraProject, roleId: string | null): Phrase[] {
  return project.phrases
    .filter((phrase) => phrase.roleId === roleId)
    .sort((a, b) => a.startTime - b.startTime);
}

/** Index of the phrase holding `time`, else the first after it, else the last. */
export function phraseIndexAt(queue: readonly Phrase[], time: number): number {
  const holding = queue.findIndex((p) => p.startTime <= time && time < p.endTime);
  if (holding >= 0) return holding;
  const after = queue.findIndex((p) => p.startTime > time);
  return after >= 0 ? after : queue.length - 1;
}

/** The next phrase without a retained take after the cursor, cyclic; null when all have one. */
export function nextUndubbed(
  queue: readonly Phrase[],
  cursor: number,
  section: DubbingSection,
): number | null {
  for (let step = 1; step <= queue.length; step++) {
    const index = (cursor + step) % queue.length;
    if (!section.selectedTakeByPhrase[queue[index].id]) return index;
  }
  return null;
}

/** When a take sounds on the timeline. */
export function audibleSpan(take: DubbingTake): [number, number] {
  const start = take.anchorTime + take.offset;
  return [start + (take.trimStart ?? 0), start + take.duration - (take.trimEnd ?? 0)];
}

/**
 * Takes left out of the mix while recording: every take of the role of a continuous take; for
 * an "adr" take those sounding within the phrase's pre- and post-roll.
 */
export function takesMutedWhileRecording(
  section: DubbingSection,
  recording:
    | { kind: 'continuous'; roleId: string }
    | { kind: 'adr'; phrase: Phrase; preRoll: number; postRoll: number },
): string[] {
  if (recording.kind === 'continuous') {
    return section.takes.filter((take) => take.roleId === recording.roleId).map((t) => t.id);
  }
  const from = recording.phrase.startTime - recording.preRoll;
  const to = recording.phrase.endTime + recording.postRoll;
  return section.takes
    .filter((take) => {
      const [start, end] = audibleSpan(take);
      return start < to && end > from;
    })
    .map((take) => take.id);
}

/** Takes whose phrase no longer exists, by position. */
export function orphanTakes(project: ZezeraProject): DubbingTake[] {
  const phrases = new Set(project.phrases.map((phrase) => phrase.id));
  return dubbingOf(project)
    .takes.filter((take) => !phrases.has(take.phraseId))
    .sort((a, b) => a.anchorTime - b.anchorTime);
}

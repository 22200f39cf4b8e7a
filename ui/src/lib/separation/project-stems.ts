/*
 * The project's stems as separation, import and the centre cut change them: pure transforms of
 * the document's audio section that keep the active mix pointing at stems that exist.
 */
import type {
  AudioSource,
  AudioTrackInfo,
  SeparationJob,
  Stem,
  ZezeraProject,
} from '$lib/document';
import { activeCustomVo, customVoPair } from '$lib/editor/audio-panel';
import type { RoleMask } from '$lib/playback/mix-plan';

/** Layouts whose front centre carries the dialogue. */
const CENTRE_LAYOUTS = new Set([
  '3.0', '4.0', '3.1', '5.0', '5.0(side)', '4.1', '5.1', '5.1(side)', '6.0', '3.1.2', 'hexagonal',
  '6.1', '6.1(back)', '7.0', '7.0(front)', '7.1', '7.1(wide)', '7.1(wide-side)', '5.1.2',
  '5.1.2(back)', 'octagonal', '5.1.4', '7.1.2', '7.1.4', '7.2.3', '9.1.4', '9.1.6',
  'hexadecagonal', '22.2',
]); // prettier-ignore

export type CenterCutEligibility =
  { eligible: true; assumeLayout: '5.1' | '7.1' | null } | { eligible: false; reason: string };

/** Whether the centre cut applies to an embedded track, and the layout to assume for it. */
export function centerCutEligibility(track: AudioTrackInfo | undefined): CenterCutEligibility {
  if (!track) return { eligible: false, reason: 'Aucune piste audio détectée.' };
  if (track.channels <= 1)
    return {
      eligible: false,
      reason: "Cette piste est en mono : les dialogues n'y sont pas isolés.",
    };
  if (track.channels === 2)
    return {
      eligible: false,
      reason: "Cette piste est en stéréo : les dialogues n'y sont pas isolés.",
    };
  const layout = (track.channelLayout ?? '').trim();
  const noCentre = {
    eligible: false,
    reason: "Cette piste n'a pas de canal central : les dialogues n'y sont pas isolés.",
  } as const;
  if (layout === '' || layout === 'unknown') {
    if (track.channels === 6) return { eligible: true, assumeLayout: '5.1' };
    if (track.channels === 8) return { eligible: true, assumeLayout: '7.1' };
    return noCentre;
  }
  if (CENTRE_LAYOUTS.has(layout)) return { eligible: true, assumeLayout: null };
  if (layout.includes('+') && layout.split('+').includes('FC'))
    return { eligible: true, assumeLayout: null };
  return noCentre;
}

function withAudio(project: ZezeraProject, audio: Partial<ZezeraProject['audio']>): ZezeraProject {
  return { ...project, audio: { ...project.audio, ...audio } };
}

function readyStem(id: string, sourceId: string, kind: Stem['kind'], filePath: string): Stem {
  return {
    id,
    sourceId,
    kind,
    filePath,
    isMuted: false,
    isSolo: false,
    volume: 1,
    status: 'ready',
  };
}

/**
 * After stems left: a custom VO whose pair changed is rebuilt on the remaining pair (or emptied),
 * a mix naming a removed stem becomes empty.
 */
function fixActiveMix(before: ZezeraProject, after: ZezeraProject): ZezeraProject {
  const present = new Set(after.audio.stems.map((s) => s.id));
  const entries = after.audio.activeMix.entries;
  const names = (id: string) => present.has(id);
  const intact = entries.every((e) => e.source.kind !== 'stem' || names(e.source.stemId));
  if (intact) return after;
  const mask = activeCustomVo(before);
  const pair = mask ? customVoPair(after) : null;
  if (mask && pair) {
    return withAudio(after, {
      activeMix: {
        entries: [
          { source: { kind: 'stem', stemId: pair.instrumental.id }, gain: 1 },
          { source: { kind: 'stem', stemId: pair.voice.id }, gain: 1, roleMask: { ...mask } },
        ],
      },
    });
  }
  return withAudio(after, { activeMix: { entries: [] } });
}

/** Removes the stems `ids` (and the sources left without stems, except the video's own). */
export function withoutStems(project: ZezeraProject, ids: readonly string[]): ZezeraProject {
  const gone = new Set(ids);
  const stems = project.audio.stems.filter((s) => !gone.has(s.id));
  const used = new Set(stems.map((s) => s.sourceId));
  const sources = project.audio.sources.filter(
    (s) => s.kind === 'video-embedded' || used.has(s.id),
  );
  return fixActiveMix(project, withAudio(project, { stems, sources }));
}

export interface ImportedTrack {
  stemId: string;
  sourceId: string;
  name: string;
  filePath: string;
  channels: number;
  sampleRate: number;
  duration: number;
}

/** An imported audio file: a source of its own and its "imported" stem. */
export function withImportedTrack(project: ZezeraProject, track: ImportedTrack): ZezeraProject {
  const source: AudioSource = {
    id: track.sourceId,
    kind: 'imported',
    name: track.name,
    channels: track.channels,
    sampleRate: track.sampleRate,
    duration: track.duration,
    filePath: track.filePath,
  };
  return withAudio(project, {
    sources: [...project.audio.sources, source],
    stems: [...project.audio.stems, readyStem(track.stemId, source.id, 'imported', track.filePath)],
  });
}

/** The video's own source, the one separations and centre cuts belong to. */
export function embeddedSourceId(project: ZezeraProject): string | null {
  return project.audio.sources.find((s) => s.kind === 'video-embedded')?.id ?? null;
}

/** Stems replaced by a new centre cut of the track `audioIndex`. */
export function centerCutsOf(project: ZezeraProject, audioIndex: number): Stem[] {
  return project.audio.stems.filter((s) => s.kind === 'center-cut' && s.audioIndex === audioIndex);
}

/** A centre cut of the track `audioIndex` in place of an earlier one of the same track. */
export function withCenterCut(
  project: ZezeraProject,
  cut: { stemId: string; filePath: string; audioIndex: number; sourceId: string },
): ZezeraProject {
  const replaced = centerCutsOf(project, cut.audioIndex).map((s) => s.id);
  const kept = withoutStems(project, replaced);
  const stem = { ...readyStem(cut.stemId, cut.sourceId, 'center-cut', cut.filePath) };
  stem.audioIndex = cut.audioIndex;
  return withAudio(kept, { stems: [...kept.audio.stems, stem] });
}

/** Separated stems of a source (not its centre cuts), replaced by a new separation. */
export function separatedStemsOf(project: ZezeraProject, sourceId: string): Stem[] {
  return project.audio.stems.filter(
    (s) => s.sourceId === sourceId && (s.kind === 'instrumental' || s.kind === 'voice'),
  );
}

export interface SeparatedFiles {
  instrumental: { stemId: string; filePath: string };
  voice: { stemId: string; filePath: string } | null;
}

/**
 * The stems of a separation joined to the project: the source's earlier instrumental and voice
 * replaced, its "original" stems muted, a custom VO rebuilt on the new pair (the one playing, else
 * `launchCustomVo`, the one that played when the earlier pair was removed at launch); otherwise
 * the instrumental becomes the active mix unless `keepMix` (the user chose another mix meanwhile).
 */
export function withSeparatedStems(
  project: ZezeraProject,
  sourceId: string,
  files: SeparatedFiles,
  keepMix: boolean,
  launchCustomVo: RoleMask | null = null,
): ZezeraProject {
  const customVo = activeCustomVo(project) ?? (keepMix ? null : launchCustomVo);
  const kept = withoutStems(
    project,
    separatedStemsOf(project, sourceId).map((s) => s.id),
  );
  const instrumental = readyStem(
    files.instrumental.stemId,
    sourceId,
    'instrumental',
    files.instrumental.filePath,
  );
  const voice = files.voice
    ? { ...readyStem(files.voice.stemId, sourceId, 'voice', files.voice.filePath), isMuted: true }
    : null;
  const stems = kept.audio.stems.map((s) =>
    s.sourceId === sourceId && s.kind === 'original' ? { ...s, isMuted: true } : s,
  );
  stems.push(instrumental, ...(voice ? [voice] : []));
  let next = withAudio(kept, { stems });
  if (customVo && voice) {
    next = withAudio(next, {
      activeMix: {
        entries: [
          { source: { kind: 'stem', stemId: instrumental.id }, gain: 1 },
          { source: { kind: 'stem', stemId: voice.id }, gain: 1, roleMask: { ...customVo } },
        ],
      },
    });
  } else if (!keepMix) {
    next = withAudio(next, {
      activeMix: { entries: [{ source: { kind: 'stem', stemId: instrumental.id }, gain: 1 }] },
    });
  }
  return next;
}

/** The stem `stemId` found at `filePath` (an imported source follows its stem). */
export function withStemPath(
  project: ZezeraProject,
  stemId: string,
  filePath: string,
): ZezeraProject {
  const stem = project.audio.stems.find((s) => s.id === stemId);
  if (!stem || stem.filePath === filePath) return project;
  return withAudio(project, {
    stems: project.audio.stems.map((s) => (s.id === stemId ? { ...s, filePath } : s)),
    sources: project.audio.sources.map((s) =>
      s.id === stem.sourceId && s.kind === 'imported' ? { ...s, filePath } : s,
    ),
  });
}

const SETTLED = new Set(['done', 'failed', 'canceled']);

/**
 * The project's record of a separation job (one entry per job id), its progress a whole percent;
 * the same document when nothing it records changed.
 */
export function withSourceJob(project: ZezeraProject, job: SeparationJob): ZezeraProject {
  const record: SeparationJob = { ...job, progress: Math.round(job.progress) };
  const jobs = project.audio.jobs ?? [];
  const index = jobs.findIndex((j) => j.id === job.id);
  const before = index < 0 ? null : jobs[index];
  if (before && JSON.stringify(before) === JSON.stringify(record)) return project;
  const next = index < 0 ? [...jobs, record] : jobs.map((j, i) => (i === index ? record : j));
  return withAudio(project, { jobs: next });
}

/** The project without the job `jobId` (a cancelled job leaves no trace). */
export function withoutSourceJob(project: ZezeraProject, jobId: string): ZezeraProject {
  const jobs = project.audio.jobs ?? [];
  return jobs.some((j) => j.id === jobId)
    ? withAudio(project, { jobs: jobs.filter((j) => j.id !== jobId) })
    : project;
}

/** The separation still running on the source `sourceId`, if any (the last one recorded). */
export function runningJobOf(project: ZezeraProject, sourceId: string): SeparationJob | null {
  const running = (project.audio.jobs ?? []).filter(
    (j) => j.sourceId === sourceId && !SETTLED.has(j.status),
  );
  return running.at(-1) ?? null;
}

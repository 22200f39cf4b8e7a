import { vi } from 'vitest';
import {
  createProject,
  type AudioTrackInfo,
  type Phrase,
  type Role,
  type Segment,
  type ZezeraProject,
} from '$lib/document';
import { ProjectSession } from '$lib/session/project-session.svelte';
import type { EditorStoreOptions } from './editor-core.svelte';
import { EditorStore } from './editor-store.svelte';
import { stampPhrase } from './segments';
import { timeContext } from './time';
import type { EditorActionContext, EditorPage } from './actions';
import { IDLE_TRANSPORT } from './transport';

/*
 * Small bands for the editor's tests: a project made at test time with counted ids, roles and
 * phrases given as [start, end] spans, and an editor store over a session holding it.
 */

export function counter(prefix: string): () => string {
  let n = 0;
  return () => `${prefix}${++n}`;
}

/** A stereo AAC sound track of the video, untitled and of no language unless `fields` says. */
export function audioTrack(
  audioIndex: number,
  fields: Partial<AudioTrackInfo> = {},
): AudioTrackInfo {
  return {
    audioIndex,
    codec: 'aac',
    language: 'und',
    channels: 2,
    channelLayout: 'stereo',
    default: audioIndex === 0,
    title: '',
    ...fields,
  };
}

export function role(id: string, sortOrder: number, extra: Partial<Role> = {}): Role {
  return {
    id,
    name: id.toUpperCase(),
    color: '#8b5cf6',
    font: 'Arial, Helvetica, sans-serif',
    isVisible: true,
    sortOrder,
    ...extra,
  };
}

export interface PhraseSketch {
  id: string;
  span: [number, number];
  role?: string;
  track?: number;
  text?: string;
  /** Segments as [text, start, end]. */
  segments?: [string, number, number][];
}

export function phraseOf(project: ZezeraProject, sketch: PhraseSketch): Phrase {
  const segments: Segment[] = sketch.segments
    ? sketch.segments.map(([text, startTime, endTime]) => ({ text, startTime, endTime }))
    : [{ text: sketch.text ?? sketch.id, startTime: sketch.span[0], endTime: sketch.span[1] }];
  return stampPhrase(
    {
      id: sketch.id,
      startTime: sketch.span[0],
      endTime: sketch.span[1],
      startTC: '',
      endTC: '',
      text: '',
      roleId: sketch.role ?? 'a',
      trackId: sketch.track ?? 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments,
    },
    timeContext(project),
  );
}

export interface BandSketch {
  duration?: number;
  fps?: number;
  tracks?: number;
  roles?: Role[];
  phrases?: PhraseSketch[];
  change?: (project: ZezeraProject) => ZezeraProject;
}

export function band(sketch: BandSketch = {}): ZezeraProject {
  const base = createProject({
    name: 'Essai',
    videoPath: '/films/essai.mp4',
    duration: sketch.duration ?? 60,
    fps: sketch.fps ?? 25,
    newId: counter('p'),
    now: () => new Date(Date.UTC(2024, 0, 1)),
  });
  const trackCount = sketch.tracks ?? 2;
  const withTracks: ZezeraProject = {
    ...base,
    timeline: {
      ...base.timeline,
      tracks: Array.from({ length: trackCount }, (_, i) => ({
        id: i,
        name: `Piste ${i + 1}`,
        isVisible: true,
        isLocked: false,
        height: 56,
      })),
    },
    roles: sketch.roles ?? [role('a', 0), role('b', 1)],
  };
  const project = {
    ...withTracks,
    phrases: (sketch.phrases ?? []).map((p) => phraseOf(withTracks, p)),
  };
  return sketch.change ? sketch.change(project) : project;
}

/** An editor over a session holding `project`, with counted ids and recorded analytics. */
export function editorOver(project: ZezeraProject, options: Partial<EditorStoreOptions> = {}) {
  const session = new ProjectSession();
  const track = vi.fn();
  const editor = new EditorStore({
    session,
    newId: counter('n'),
    now: () => new Date(Date.UTC(2024, 0, 2)),
    track,
    ...options,
  });
  editor.connect();
  session.install(project, { userPath: '/films/essai.zezera', workingCopy: null });
  return { editor, session, track };
}

export function spans(project: ZezeraProject | null): Record<string, [number, number]> {
  return Object.fromEntries(
    (project?.phrases ?? []).map((p) => [p.id, [round(p.startTime), round(p.endTime)]]),
  );
}

export function segmentSpans(phrase: Phrase | undefined): [string, number, number][] {
  return (phrase?.segments ?? []).map((s) => [s.text, round(s.startTime), round(s.endTime)]);
}

/** Rounded to the microsecond, for comparing computed times. */
export function round(seconds: number): number {
  return Math.round(seconds * 1e6) / 1e6;
}

/** The actions' context over an editor of `project`, with a recording page and notices. */
export function actionContext(
  project: ZezeraProject,
  options: { preview?: boolean; readOnly?: boolean; time?: number } = {},
) {
  let time = options.time ?? 0;
  const { editor, session } = editorOver(project, {
    readOnly: () => options.readOnly ?? false,
    playhead: () => time,
  });
  const notices: string[] = [];
  const page = new Proxy({} as EditorPage, {
    get: (target, name: string) => (target[name as keyof EditorPage] ??= vi.fn() as never),
  });
  const ctx: EditorActionContext = {
    editor,
    playhead: {
      get time() {
        return time;
      },
      seekToTime: (t) => ((time = t), true),
      nudgePlayheadFrames: (n) => ((time += n / 25), true),
      nudgePlayhead: (s) => ((time += s), true),
    },
    zoom: { zoomTimelineIn: () => true, zoomTimelineOut: () => true },
    transport: IDLE_TRANSPORT,
    page,
    notify: (message) => notices.push(message),
    preview: () => options.preview ?? false,
  };
  return { ctx, editor, session, notices, page, at: (t: number) => (time = t) };
}

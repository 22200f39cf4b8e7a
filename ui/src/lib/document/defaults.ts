import { ensureEmbeddedAudioSource } from './audio';
import type { AudioSection, ExportSection, Track, UiSection, ZezeraProject } from './types';
import { PROJECT_FILE_VERSION } from './version';

export const DEFAULT_ROLE_FONT = 'Arial, Helvetica, sans-serif';
export const DEFAULT_TRACK_HEIGHT = 56;
export const DEFAULT_SHOT_THRESHOLD = 0.3;
/** Band length of a project without a probed video, in seconds. */
/** Band length of a project without a probed video, in seconds. */
export const NEW_PROJECT_DURATION = 60;
/** Frame rate of a video until it is probed. */
export const UNPROBED_FPS = 25;
const NEW_PROJECT_TRACKS = 2;
/** Pixels per second at zoom 1. */
export const PIXELS_PER_SECOND_AT_ZOOM_1 = 200;

/** Default name of the track at `index`: "Piste 1", "Piste 2", … */
export function trackName(index: number): string {
  return `Piste ${index + 1}`;
}

export function defaultTrack(index: number): Track {
  return {
    id: index,
    name: trackName(index),
    isVisible: true,
    isLocked: false,
    height: DEFAULT_TRACK_HEIGHT,
  };
}

export function defaultAudio(): AudioSection {
  return {
    sources: [],
    stems: [],
    jobs: [],
    activeMix: { entries: [] },
    masterGain: 1,
    masterMuted: false,
  };
}

export function defaultSidePanel(): UiSection['panels']['sidePanel'] {
  return { activeTab: 'dialogues', reperes: { signetsCollapsed: false, bouclesCollapsed: false } };
}

export function defaultUi(): UiSection {
  return {
    layout: {
      leftPanelWidth: 18,
      leftPanelMinSize: 12,
      leftPanelMaxSize: 25,
      videoPreviewHeight: 35,
      videoPreviewMinSize: 20,
      videoPreviewMaxSize: 50,
      timelineHeight: 65,
      timelineMinSize: 40,
    },
    panels: {
      phraseList: {
        showBookmarks: true,
        selectedFilter: 'all',
        searchQuery: '',
        sortBy: 'timecode',
        sortOrder: 'asc',
      },
      sidePanel: defaultSidePanel(),
      timeline: {
        showWaveform: true,
        showGrid: true,
        snapToGrid: true,
        showTimecodes: true,
        showBookmarks: true,
      },
      videoPreview: { showSubtitles: true, showSafeArea: false, aspectRatio: '16:9' },
    },
    search: {
      query: '',
      filters: { roles: [], hasFormatting: false },
      caseSensitive: false,
      useRegex: false,
    },
    preferences: {
      theme: 'system',
      language: 'fr',
      showTooltips: true,
      confirmBeforeDelete: true,
      defaultTrackHeight: DEFAULT_TRACK_HEIGHT,
      keyboardShortcuts: {},
    },
  };
}

export interface CreateProjectInit {
  name: string;
  /** Absolute path of the video; none for a project without picture yet. */
  videoPath?: string | null;
  /** Probed frame rate; 25 until probed. */
  fps?: number;
  /** Probed duration in seconds; 0 until probed. A positive one is also the band's length. */
  duration?: number;
  /** The user name kept in the secret store; kept trimmed when not empty. */
  author?: string | null;
  /** The preference `newProjectsBoldByDefault`. */
  boldByDefault?: boolean;
  /** The preference `defaultVolume` (0 to 100). */
  defaultVolume?: number;
  newId?: () => string;
  now?: () => Date;
}

/** Last path component, for either separator. */
function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

function positiveOr(value: number | undefined, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

/** A new document: version "2.7.0", status "en-preparation", two tracks, default sections. */
export function createProject(init: CreateProjectInit): ZezeraProject {
  const newId = init.newId ?? (() => crypto.randomUUID());
  const now = (init.now ?? (() => new Date()))();
  const author = init.author?.trim();
  const duration = positiveOr(init.duration, 0);
  const exportSection: ExportSection = init.boldByDefault ? { forceBoldAll: true } : {};
  const project: ZezeraProject = {
    metadata: {
      id: newId(),
      name: init.name,
      createdAt: now,
      updatedAt: now,
      version: PROJECT_FILE_VERSION,
      status: 'en-preparation',
      ...(author ? { author } : {}),
    },
    video: {
      currentTime: 0,
      isPlaying: false,
      isMuted: false,
      volume: init.defaultVolume ?? 100,
      playbackSpeed: 1,
      ...(init.videoPath
        ? {
            source: {
              path: init.videoPath,
              filename: fileName(init.videoPath),
              duration,
              fps: positiveOr(init.fps, UNPROBED_FPS),
              dimensions: { width: 0, height: 0 },
            },
          }
        : {}),
    },
    timeline: {
      mode: 'zezera',
      zoom: 1,
      pixelsPerSecond: PIXELS_PER_SECOND_AT_ZOOM_1,
      totalDuration: duration || NEW_PROJECT_DURATION,
      playheadPosition: 0,
      tracks: Array.from({ length: NEW_PROJECT_TRACKS }, (_, index) => defaultTrack(index)),
      shotDetection: { threshold: DEFAULT_SHOT_THRESHOLD },
    },
    phrases: [],
    roles: [],
    bookmarks: [],
    loops: [],
    customSigns: [],
    audio: defaultAudio(),
    export: exportSection,
    ui: defaultUi(),
  };
  return ensureEmbeddedAudioSource(project, newId);
}

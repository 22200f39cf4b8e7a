/**
 * The `.zezera` project document. Times are seconds from the start of the video; ids of
 * phrases, roles, categories, bookmarks, loops, sources, stems and versions are UUID texts;
 * track ids are small integers. Optional fields are left out of the file when absent. Fields a
 * document carries beyond these are kept as they are by loads and saves.
 */

/** "2.7.0" for documents without adaptations, "3.0.0" with; later 3.x texts are kept as read. */
export type ProjectFileVersion = string;

export interface ProjectThumbnail {
  source: 'auto' | 'frame' | 'custom';
  /** Seconds, with `source` "frame". */
  frameTime?: number;
}

export interface ProjectMetadata {
  id: string;
  name: string;
  /** ISO 8601 text in the file, a date in memory. */
  createdAt: Date;
  updatedAt: Date;
  version: ProjectFileVersion;
  /** Project status key; "en-preparation" for a new project. */
  status: string;
  author?: string;
  description?: string;
  appDataPath?: string;
  lastSavePath?: string;
  seriesId?: string;
  /** "dubbing-kit" opens in the dubbing workspace only; anything else is a full project. */
  kind?: string;
  thumbnail?: ProjectThumbnail;
  transcriptionLanguage?: string;
}

export interface VideoDimensions {
  width: number;
  height: number;
}

export interface VideoSource {
  path: string;
  filename: string;
  /** Seconds, 0 until probed. */
  duration: number;
  /** 25 until probed. */
  fps: number;
  dimensions: VideoDimensions;
  /** The part of the file used, when a clip was chosen. */
  clip?: Record<string, unknown>;
}

export interface AudioTrackInfo {
  audioIndex: number;
  codec: string;
  language: string;
  channels: number;
  channelLayout: string | null;
  default: boolean;
  title: string;
}

export interface SubtitleTrackInfo {
  subtitleIndex: number;
  codec: string;
  language: string;
  title: string;
  default: boolean;
  forced: boolean;
}

export interface VideoInfo {
  container: string;
  videoCodec: string;
  durationSec: number;
  width: number;
  height: number;
  fps: number;
  hdr: boolean;
  audioTracks: AudioTrackInfo[];
  subtitleTracks: SubtitleTrackInfo[];
}

export interface VideoProxyHint {
  sourceKey: string;
  proxyFilename: string;
}

export interface VideoSection {
  currentTime: number;
  isPlaying: boolean;
  isMuted: boolean;
  /** 0 to 100. */
  volume: number;
  playbackSpeed: number;
  source?: VideoSource;
  videoInfo?: VideoInfo;
  proxy?: VideoProxyHint;
}

export interface ShotDetectionSettings {
  threshold: number;
  /** ISO 8601 text. */
  lastRunAt?: string;
}

export interface Track {
  /** Equals the track's index in the list after a load. */
  id: number;
  name: string;
  isVisible: boolean;
  isLocked: boolean;
  /** CSS pixels. */
  height: number;
  color?: string;
  roleId?: string;
  nameIsCustom?: boolean;
  colorIsCustom?: boolean;
}

export interface TimelineSection {
  mode: 'zezera';
  /** 0.5 to 5. */
  zoom: number;
  /** Always zoom × 200. */
  pixelsPerSecond: number;
  totalDuration: number;
  playheadPosition: number;
  /** 1 to 8 after a load. */
  tracks: Track[];
  /** Timecode of the first frame in seconds, a whole number of frames; 0 when absent. */
  startTimecodeOffset?: number;
  shotDetection: ShotDetectionSettings;
  selectedPhraseId?: string;
  scrollPosition?: number;
  activeRoleId?: string;
  activeTrackId?: number;
}

export interface PhraseFormatting {
  isBold: boolean;
  isItalic: boolean;
  hasUnderline: boolean;
}

/** A styled character range of a segment's text: 0 ≤ start ≤ end ≤ text length. */
export interface TextRun {
  start: number;
  end: number;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
}

export interface Segment {
  text: string;
  startTime: number;
  endTime: number;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  runs?: TextRun[];
}

export interface Phrase {
  id: string;
  startTime: number;
  endTime: number;
  startTC: string;
  endTC: string;
  text: string;
  roleId: string;
  trackId: number;
  formatting: PhraseFormatting;
  /** At least one, in time order, inside the phrase (tolerance 1e-7 s). */
  segments: Segment[];
  /** Editor selection; never part of comparisons or fingerprints. */
  isSelected?: boolean;
}

export interface Role {
  id: string;
  name: string;
  /** "#" and six hexadecimal digits. */
  color: string;
  /** CSS font stack. */
  font: string;
  isVisible: boolean;
  sortOrder: number;
  avatar?: string;
  categoryId?: string;
  performer?: string;
  lineRate?: number;
}

export interface RoleCategory {
  id: string;
  name: string;
  sortOrder: number;
}

export interface Bookmark {
  id: string;
  /** Seconds. */
  timecode: number;
  timecodeString: string;
  label: string;
  /** "#" and six hexadecimal digits. */
  color?: string;
  source: 'manual' | 'auto';
}

export interface Loop {
  id: string;
  /** 1-based number in start-time order. */
  autoNumber: number;
  label: string;
  startTime: number;
  endTime: number;
  startTC: string;
  endTC: string;
  /** Roles concerned; empty means all. */
  roleIds: string[];
}

export interface CustomSign {
  code: string;
  label?: string;
}

export interface AudioSource {
  id: string;
  kind: 'video-embedded' | 'imported';
  name: string;
  channels: number;
  /** Hz. */
  sampleRate: number;
  /** Seconds. */
  duration: number;
  /** Imported sources only. */
  filePath?: string;
}

export type StemKind =
  'original' | 'instrumental' | 'voice' | 'center-cut' | 'imported' | 'fx' | 'other';

export interface Stem {
  id: string;
  sourceId: string;
  kind: StemKind;
  /** Empty for "original". */
  filePath: string;
  isMuted: boolean;
  isSolo: boolean;
  volume: number;
  /** "ready" once usable. */
  status: string;
  /** Centre-cut stems: the embedded track it was extracted from. */
  audioIndex?: number;
}

export interface SeparationJob {
  id: string;
  sourceId: string;
  kind: 'voice-separation';
  /** "pending", "running", "done", "failed", … */
  status: string;
  progress: number;
  mode?: 'local';
  projectId?: string;
}

export type MixSource = { kind: 'embedded'; audioIndex: number } | { kind: 'stem'; stemId: string };

/** Role filter of a mix entry; its fields belong to the audio mix. */
export type RoleMask = Record<string, unknown>;

export interface MixEntry {
  source: MixSource;
  gain: number;
  roleMask?: RoleMask;
}

export interface ActiveMix {
  entries: MixEntry[];
}

export interface AudioSection {
  sources: AudioSource[];
  stems: Stem[];
  jobs: SeparationJob[];
  activeMix: ActiveMix;
  masterGain: number;
  masterMuted: boolean;
  lastRoleMask?: RoleMask;
}

export interface VideoFraming {
  /** 0.5 to 3. */
  zoom: number;
  /** −100 to 100. */
  offsetXPct: number;
  offsetYPct: number;
}

export interface ExportSection {
  outputFilename?: string;
  appliedPresetId?: string;
  selectedAudioTrackIndices?: number[];
  previewTimelineBgColor?: string;
  forceBoldAll?: boolean;
  videoFraming?: VideoFraming;
}

/** Percentages of the window. */
export interface UiLayout {
  leftPanelWidth: number;
  leftPanelMinSize: number;
  leftPanelMaxSize: number;
  videoPreviewHeight: number;
  videoPreviewMinSize: number;
  videoPreviewMaxSize: number;
  timelineHeight: number;
  timelineMinSize: number;
}

export interface PhraseListPanel {
  showBookmarks: boolean;
  selectedFilter: string;
  searchQuery: string;
  sortBy: string;
  sortOrder: 'asc' | 'desc';
}

export interface SidePanel {
  activeTab: string;
  reperes: { signetsCollapsed: boolean; bouclesCollapsed: boolean };
}

export interface TimelinePanel {
  showWaveform: boolean;
  showGrid: boolean;
  snapToGrid: boolean;
  showTimecodes: boolean;
  showBookmarks: boolean;
}

export interface VideoPreviewPanel {
  showSubtitles: boolean;
  showSafeArea: boolean;
  aspectRatio: string;
}

export interface UiPanels {
  phraseList: PhraseListPanel;
  sidePanel: SidePanel;
  timeline: TimelinePanel;
  videoPreview: VideoPreviewPanel;
}

export interface UiSearch {
  query: string;
  filters: { roles: string[]; hasFormatting: boolean };
  caseSensitive: boolean;
  useRegex: boolean;
}

/** Kept for older documents; the application's preferences live in their own file. */
export interface UiPreferences {
  theme: string;
  language: string;
  showTooltips: boolean;
  confirmBeforeDelete: boolean;
  defaultTrackHeight: number;
  keyboardShortcuts: Record<string, unknown>;
}

export interface UiSection {
  layout: UiLayout;
  panels: UiPanels;
  search: UiSearch;
  preferences: UiPreferences;
  /** Roles hidden in this episode of a series. */
  hiddenRoleIds?: string[];
}

export interface DubbingTake {
  id: string;
  phraseId: string;
  roleId: string;
  filePath: string;
  /** Seconds on the timeline. */
  anchorTime: number;
  /** Seconds. */
  duration: number;
  /** "adr" or "continuous". */
  source: string;
  offset: number;
  gain: number;
  /** ISO 8601 text. */
  recordedAt: string;
  trimStart?: number;
  trimEnd?: number;
  /** A name the user gave the take; its number otherwise. */
  name?: string;
}

export interface DubbingSection {
  takes: DubbingTake[];
  /** Phrase id → retained take id. */
  selectedTakeByPhrase: Record<string, string>;
  /** Seconds. */
  latencyOffset: number;
  mixBase: 'me' | 'vo';
  baseSource?: Record<string, unknown>;
  roleMix?: Record<string, { muted: boolean; solo: boolean; gain: number; pan: number }>;
  master?: { gain: number };
}

export interface BillingSection {
  /** Fee per line when a role has no `lineRate`. */
  defaultLineRate: number;
}

export interface CueLink {
  /** Distinct, non-empty source phrase ids. */
  sourceIds: string[];
  /** Source id → fingerprint of that phrase when the link was made. */
  sourceFingerprints: Record<string, string>;
  validated: boolean;
}

export interface AdaptationVersion {
  id: string;
  /** Language tag in canonical form. */
  language: string;
  name: string;
  phrases: Phrase[];
  tracks: Track[];
  /** Phrase id of this version → its link. */
  cues: Record<string, CueLink>;
}

export interface AdaptationSection {
  sourceLanguage: string;
  versions: AdaptationVersion[];
}

export interface ZezeraProject {
  metadata: ProjectMetadata;
  video: VideoSection;
  timeline: TimelineSection;
  phrases: Phrase[];
  roles: Role[];
  bookmarks: Bookmark[];
  loops: Loop[];
  customSigns: CustomSign[];
  audio: AudioSection;
  export: ExportSection;
  ui: UiSection;
  roleCategories?: RoleCategory[];
  dubbing?: DubbingSection;
  billing?: BillingSection;
  /** Its presence makes the document "3.0.0". */
  adaptation?: AdaptationSection;
}

/** A "2.7.0" document: no adaptation section. */
export type ZezeraProjectV2 = Omit<ZezeraProject, 'adaptation'>;

/** A "3.0.0" document: with its adaptation section. */
export type ZezeraProjectV3 = ZezeraProject & { adaptation: AdaptationSection };

/** The waveform block older documents carried; a load hands it to the native cache. */
export interface LegacyWaveformCache {
  sourcePath?: string;
  tileDuration?: number;
  peaksPerSec?: number;
  tiles?: unknown;
}

/** The export block of older documents, whose global parts moved to the export settings. */
export interface LegacyExportBlock extends ExportSection {
  previewBgColor?: string;
  presets?: unknown;
  lastUsed?: unknown;
  outputFolder?: string;
}

/**
 * A document as older versions wrote it: any section may be missing, and it may carry fields
 * a load removes (`waveformCache`, a phrase's `sign`, `ui.search.filters.signs`,
 * `ui.preferences.autoSave`, the legacy export block). Loads accept this and give a
 * `ZezeraProject`.
 */
export interface LegacyZezeraProject {
  metadata: Partial<Omit<ProjectMetadata, 'createdAt' | 'updatedAt'>> & {
    createdAt?: string;
    updatedAt?: string;
  };
  video: Partial<VideoSection>;
  timeline: Partial<Omit<TimelineSection, 'tracks'>> & {
    tracks?: Partial<Track>[];
    inPoint?: number;
    outPoint?: number;
  };
  phrases: (Partial<Phrase> & { sign?: unknown })[];
  roles: Partial<Role>[];
  bookmarks: (Omit<Bookmark, 'source'> & { source?: Bookmark['source'] })[];
  loops?: Loop[];
  customSigns?: CustomSign[];
  audio?: Partial<AudioSection>;
  export: LegacyExportBlock;
  ui: Record<string, unknown>;
  roleCategories?: RoleCategory[];
  dubbing?: DubbingSection;
  billing?: BillingSection;
  adaptation?: AdaptationSection;
  waveformCache?: LegacyWaveformCache;
}

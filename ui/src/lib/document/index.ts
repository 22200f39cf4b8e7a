/**
 * The `.zezera` project document: types, load (parse, version and structure checks,
 * migration), serialisation, new documents, adaptations, the open-project cache and the
 * frame/timecode helpers.
 */
export type {
  ProjectFileVersion,
  ProjectThumbnail,
  ProjectMetadata,
  VideoDimensions,
  VideoSource,
  AudioTrackInfo,
  SubtitleTrackInfo,
  VideoInfo,
  VideoProxyHint,
  VideoSection,
  ShotDetectionSettings,
  Track,
  TimelineSection,
  PhraseFormatting,
  TextRun,
  Segment,
  Phrase,
  Role,
  RoleCategory,
  Bookmark,
  Loop,
  CustomSign,
  AudioSource,
  StemKind,
  Stem,
  SeparationJob,
  MixSource,
  RoleMask,
  MixEntry,
  ActiveMix,
  AudioSection,
  VideoFraming,
  ExportSection,
  UiLayout,
  PhraseListPanel,
  SidePanel,
  TimelinePanel,
  VideoPreviewPanel,
  UiPanels,
  UiSearch,
  UiPreferences,
  UiSection,
  DubbingTake,
  DubbingSection,
  BillingSection,
  CueLink,
  AdaptationVersion,
  AdaptationSection,
  ZezeraProject,
  ZezeraProjectV2,
  ZezeraProjectV3,
  LegacyWaveformCache,
  LegacyExportBlock,
  LegacyZezeraProject,
} from './types';
export {
  ProjectLoadError,
  ProjectVersionTooNewError,
  AdaptationError,
  UNSUPPORTED_FORMAT_MESSAGE,
  type ProjectLoadErrorKind,
  type AdaptationErrorCode,
} from './errors';
export {
  PROJECT_FILE_VERSION,
  ADAPTATION_FILE_VERSION,
  SUPPORTED_MAJOR_VERSION,
  checkProjectVersion,
  effectiveVersion,
  hasAdaptation,
} from './version';
export { checkProjectStructure, LOAD_MESSAGES, type LoadContext } from './structure';
export { parseProject, loadProject } from './load';
export {
  migrateProject,
  migrateProjectAsync,
  MAX_TRACKS,
  MIGRATION_YIELD_EVERY,
  type MigrateOptions,
  type AsyncMigrateOptions,
  type MigrationHooks,
  type WaveformCacheHandoff,
} from './migrate';
export { bridgeMigrationHooks } from './handoffs';
export { savedForm, serializeProject } from './serialize';
export {
  createProject,
  defaultTrack,
  defaultUi,
  defaultAudio,
  trackName,
  DEFAULT_ROLE_FONT,
  type CreateProjectInit,
} from './defaults';
export {
  validateAdaptation,
  createAdaptationVersion,
  findVersion,
  selectTarget,
  phraseFingerprint,
  canonicalLanguage,
  type AdaptationTarget,
  type TargetContent,
} from './adaptation';
export { ensureEmbeddedAudioSource, createDubbingSection } from './audio';
export { ProjectCache, PROJECT_CACHE_CAPACITY } from './cache';
export {
  DEFAULT_FPS,
  projectFps,
  projectTimecodeOffset,
  frameIndex,
  playheadFrameTime,
  formatTimecode,
  formatProjectTimecode,
  parseProjectTimecode,
} from './timecode';

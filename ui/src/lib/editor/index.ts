/**
 * The band editor's model: the store of editing operations with its history, and the pure
 * rules it is built on (segments, overlaps, markers, tracks).
 */
export { EditorStore } from './editor-store.svelte';
export type { EditorStoreOptions, EditorPreferences, SegmentBoundary } from './editor-core.svelte';
export { signText } from './phrases';
export { EditHistory, INITIAL_LABEL, COALESCE_MS, type TimelineEntry } from './history.svelte';
export { LABELS } from './labels';
export { MIN_DURATION, GAP_TOLERANCE } from './time';
export { overlaps, inProximity, canonicalOrder, TrackIndex, OVERLAP_EPSILON } from './overlaps';
export { effectiveRuns, normaliseRuns, type TextMeasurer, type PhraseStyle } from './segments';
export {
  BUILT_IN_SIGNS,
  markerCode,
  markerLabel,
  planNumbers,
  loopDetectedRoleIds,
} from './markers';
export { MERGE_REFUSALS } from './segment-ops';
export {
  planTrackDistribution,
  conversationsText,
  conflictsText,
  appliedText,
  readConversationGap,
  writeConversationGap,
  type TrackDistributionPlan,
} from './distribution';
export {
  ColourMemory,
  PALETTE,
  ROLE_PALETTE,
  normaliseColour,
  toHsv,
  fromHsv,
  popupStackingOrder,
} from './colours.svelte';
export { contrastRatio, readsBadly, correctedColour } from './contrast';
export { ROLE_FONTS, roleFontValue, fontLabel, systemFontValue, selectableRoles } from './roles';
export { ShotDetection, sensitivityLabel, foundText } from './shot-detection.svelte';
export { shiftText, parseShiftInput } from './shift';
export { loopDurationText } from './markers';
export {
  SHORTCUTS,
  effectiveBinding,
  conflictsOf,
  allConflicts,
  keyString,
  keyStrings,
  shortcutById,
  shortcutSearchText,
  type ShortcutDefinition,
  type ShortcutCategory,
  type Platform,
} from './shortcuts';
export { ShortcutDispatcher, focusOwnsKeys, isTextField, type ShortcutHandler } from './keyboard';
export {
  EDITOR_ACTIONS,
  editorAction,
  actionEnabled,
  runAction,
  editorHandlers,
  targetPhraseIds,
  type EditorAction,
  type EditorActionContext,
  type EditorPage,
  type SidePanelTab,
} from './actions';
export { TransportSlot, IDLE_TRANSPORT, steppedSpeed, type Transport } from './transport';

/* The usage events this build records; any other name is dropped. */

export const NATIVE_FAULT_EVENT = 'error.native_panic';

export const EVENT_NAMES: ReadonlySet<string> = new Set([
  'session.started',
  'session.ended',
  'session.focus',
  'session.blur',
  'session.idle',
  'project.created',
  'project.opened',
  'project.imported_detx',
  'project.saved',
  'project.closed',
  'project.snapshot',
  'project.duplicated',
  // The archive export and import report these; without them they were dropped.
  'project.exported_archive',
  'project.imported_archive',
  'editor.cue_created',
  'editor.cue_deleted',
  'editor.cue_resized',
  'editor.cue_split',
  'editor.phrase_sliced',
  'editor.phrases_merged',
  'editor.tool_changed',
  'editor.zoom_changed',
  'editor.panel_resized',
  'editor.undo',
  'editor.redo',
  'editor.shot_detection_used',
  'editor.go_to_timecode_used',
  'editor.replace_used',
  'export.started',
  'export.completed',
  'export.failed',
  'export.cancelled',
  'shortcut.triggered',
  'shortcut.customized',
  'shortcut.reset',
  'perf.project_load',
  'perf.waveform_render',
  'perf.timeline_fps_sample',
  'perf.export_duration',
  'perf.queue_dropped',
  'error.client_error',
  'error.unhandled_rejection',
  NATIVE_FAULT_EVENT,
  'error.command_failed',
  'ui.notification_shown',
  'ui.preferences_reset',
  'ui.preferences_exported',
  'ui.preferences_imported',
  'ui.onboarding_completed',
  'data_migration.failed',
]);

export function isPriority(name: string): boolean {
  return name.startsWith('error.') || name === 'session.started' || name === 'session.ended';
}

export interface AnalyticsEvent {
  eventId: string;
  eventName: string;
  timestamp: string;
  sessionId: string;
  sessionSeq: number;
  appVersion: string;
  updateChannel: string;
  platform: string;
  osVersion: string;
  deviceId: string;
  locale: string;
  props: Record<string, unknown>;
}

export type { VelmiranRuntime, RuntimeEventHandler } from './runtime';
export { invoke, emit, emitTo, type InvokeArgs } from './ipc';
export { listen, once, type EventMessage, type EventHandler, type ListenOptions } from './events';
export {
  isNativeShell,
  platform,
  currentWindowLabel,
  onCloseRequested,
  type Platform,
} from './window';
export {
  notices,
  showNotice,
  dismissNotice,
  type Notice,
  type NoticeKind,
  type NoticeAction,
  type NoticePerson,
} from './notices.svelte';
export { errorText, jsonErrorText, noticeError } from './errors';
export {
  createJobEventFilter,
  createGeneration,
  type JobEventFilter,
  type JobPayload,
  type Generation,
} from './jobs';

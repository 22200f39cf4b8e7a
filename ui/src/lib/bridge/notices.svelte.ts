export type NoticeKind = 'info' | 'warn' | 'error';

export interface NoticeAction {
  label: string;
  onClick: () => void;
}

/** The person a notice is about, e.g. the collaborator whose change it reports. */
export interface NoticePerson {
  userId: string;
  name: string;
}

export interface Notice {
  id: number;
  message: string;
  kind: NoticeKind;
  action?: NoticeAction;
  person?: NoticePerson;
}

/** Notices on screen, oldest first. */
export const notices: Notice[] = $state([]);

let lastId = 0;
let shown: ((kind: NoticeKind) => void) | null = null;

/** Told of every notice shown, with its kind (usage analytics). */
export function onNoticeShown(hook: (kind: NoticeKind) => void): void {
  shown = hook;
}

/**
 * Shows a notice for `durationMs` and returns its id, or null for an empty
 * message. Its action button lasts as long as the notice.
 */
export function showNotice(
  message: string,
  kind: NoticeKind = 'info',
  durationMs = 2500,
  action?: NoticeAction,
  person?: NoticePerson,
): number | null {
  if (!message) return null;
  const id = ++lastId;
  notices.push({ id, message, kind, action, person });
  shown?.(kind);
  setTimeout(() => dismissNotice(id), durationMs);
  return id;
}

export function dismissNotice(id: number): void {
  const index = notices.findIndex((notice) => notice.id === id);
  if (index >= 0) notices.splice(index, 1);
}

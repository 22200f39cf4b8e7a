import { showNotice } from './notices.svelte';

/** Readable text of a rejection value: a string, an object's `message`, or its string form. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (typeof err === 'object' && err !== null && 'message' in err) return String(err.message);
  return String(err);
}

/** Shows `lead` followed by the error's text as an error notice. */
export function noticeError(lead: string, err: unknown, durationMs = 6000): number | null {
  return showNotice(lead + errorText(err), 'error', durationMs);
}

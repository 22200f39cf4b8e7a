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

/**
 * A JSON parser's failure in French: the engines word it in English, each its own way
 * ("Unexpected end of JSON input", "JSON Parse error: Unexpected EOF"…).
 */
export function jsonErrorText(err: unknown): string {
  const text = errorText(err);
  if (/end of (JSON )?input|Unexpected EOF|unterminated/i.test(text)) {
    return "le texte s'arrête avant la fin";
  }
  const position = /position (\d+)|column (\d+)/i.exec(text);
  const at = position ? ` (caractère ${Number(position[1] ?? position[2])})` : '';
  return `contenu JSON illisible${at}`;
}

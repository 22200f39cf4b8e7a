/* Messages between the page and the spelling worker. */
import type { CachedIssue } from './words';

export type SpellRequest = { type: 'check'; id: number; text: string; known: string[] };

export type SpellReply =
  | { type: 'ready' }
  | { type: 'error'; message: string }
  | { type: 'result'; id: number; issues: CachedIssue[] }
  | { type: 'result'; id: number; error: string };

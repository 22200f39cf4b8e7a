/*
 * Mentions in comment bodies: "@" followed by a member's name. At each "@" the longest member
 * name that follows (and is not followed by a letter or digit) is the one mentioned, both when
 * sending and when showing, so that "@Marie-Claire" never also mentions "Marie".
 */

export interface Mentionable {
  userId: string;
  name: string;
}

export type BodyPiece = { text: string } | { mention: Mentionable; text: string };

export const BODY_LIMIT = 4_000;
export const COUNTER_FROM = 3_500;
export const SUGGESTIONS_SHOWN = 6;

const WORD_CHARACTER = /[\p{L}\p{N}]/u;

/** The member named right after the "@" at `at`, longest name first. */
function mentionAt(body: string, at: number, byLength: readonly Mentionable[]): Mentionable | null {
  for (const member of byLength) {
    if (!member.name || !body.startsWith(member.name, at + 1)) continue;
    const next = body[at + 1 + member.name.length];
    if (next === undefined || !WORD_CHARACTER.test(next)) return member;
  }
  return null;
}

function longestFirst(members: readonly Mentionable[]): Mentionable[] {
  return [...members].sort((a, b) => b.name.length - a.name.length);
}

/** The body cut into plain text and "@<name>" mention pieces. */
export function bodyPieces(body: string, members: readonly Mentionable[]): BodyPiece[] {
  const byLength = longestFirst(members);
  const pieces: BodyPiece[] = [];
  let plain = '';
  for (let i = 0; i < body.length; i++) {
    const member = body[i] === '@' ? mentionAt(body, i, byLength) : null;
    if (!member) {
      plain += body[i];
      continue;
    }
    if (plain) pieces.push({ text: plain });
    plain = '';
    pieces.push({ mention: member, text: `@${member.name}` });
    i += member.name.length;
  }
  if (plain) pieces.push({ text: plain });
  return pieces;
}

/** The ids of the members other than self that the body mentions, in order of first mention. */
export function mentionedIds(
  body: string,
  members: readonly Mentionable[],
  selfId: string | null,
): string[] {
  const others = members.filter((m) => m.userId !== selfId);
  const ids = bodyPieces(body, others).flatMap((piece) =>
    'mention' in piece ? [piece.mention.userId] : [],
  );
  return [...new Set(ids)];
}

/** Whether a body may be sent: not empty once trimmed, and within the limit. */
export function sendableBody(body: string): boolean {
  const trimmed = body.trim();
  return trimmed.length > 0 && trimmed.length <= BODY_LIMIT;
}

/** The "@" query being typed before the caret: where its "@" is and the text after it. */
export function mentionQuery(beforeCaret: string): { at: number; query: string } | null {
  const at = beforeCaret.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(beforeCaret[at - 1])) return null;
  const query = beforeCaret.slice(at + 1);
  if (query.startsWith(' ') || /[^\S ]/.test(query)) return null;
  if ((query.match(/ /g) ?? []).length > 1) return null;
  return { at, query };
}

function folded(text: string): string {
  return text.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '');
}

/** Members other than self whose name holds the query, the first few, and the rest's count. */
export function mentionSuggestions(
  query: string,
  members: readonly Mentionable[],
  selfId: string | null,
): { shown: Mentionable[]; more: string | null } {
  const wanted = folded(query);
  const matching = members.filter((m) => m.userId !== selfId && folded(m.name).includes(wanted));
  const rest = matching.length - SUGGESTIONS_SHOWN;
  return {
    shown: matching.slice(0, SUGGESTIONS_SHOWN),
    more: rest > 0 ? `+${rest} ${rest === 1 ? 'autre' : 'autres'}, précisez le nom` : null,
  };
}

/** The text with the query replaced by "@<name> ", and the caret after the space. */
export function insertMention(
  text: string,
  caret: number,
  at: number,
  name: string,
): { text: string; caret: number } {
  const inserted = `@${name} `;
  return { text: text.slice(0, at) + inserted + text.slice(caret), caret: at + inserted.length };
}

/* LanguageTool's answers as issues, and the list of grammar rules the user ignores. */
import type { CachedIssue } from './words';

export const GRAMMAR_SUGGESTION_COUNT = 5;

interface LanguageToolMatch {
  offset?: unknown;
  length?: unknown;
  message?: unknown;
  replacements?: { value?: unknown }[];
  rule?: { id?: unknown; issueType?: unknown };
}

/**
 * The grammar issues of LanguageTool's "/v2/check" answer for `text`: every match but spelling
 * ones (the spell checker reports those). An answer that is not JSON gives none.
 */
export function grammarIssues(answer: string, text: string): CachedIssue[] {
  let document: { matches?: unknown };
  try {
    document = JSON.parse(answer) as { matches?: unknown };
  } catch {
    return [];
  }
  if (!document || !Array.isArray(document.matches)) return [];
  const issues: CachedIssue[] = [];
  for (const match of document.matches as LanguageToolMatch[]) {
    if (!match || match.rule?.issueType === 'misspelling') continue;
    if (typeof match.offset !== 'number' || typeof match.length !== 'number') continue;
    const start = match.offset;
    const end = match.offset + match.length;
    const suggestions = (Array.isArray(match.replacements) ? match.replacements : [])
      .map((r) => r?.value)
      .filter((v): v is string => typeof v === 'string')
      .slice(0, GRAMMAR_SUGGESTION_COUNT);
    issues.push({
      start,
      end,
      word: text.slice(start, end),
      suggestions,
      message: typeof match.message === 'string' ? match.message : '',
      ruleId: typeof match.rule?.id === 'string' ? match.rule.id : '',
    });
  }
  return issues;
}

export interface IgnoredRule {
  ruleId: string;
  label: string;
}

/** The ignored rules file: items without a text id dropped, the id standing for a missing label. */
export function parseIgnoredRules(text: string | null): IgnoredRule[] {
  let value: unknown;
  try {
    value = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const rules: IgnoredRule[] = [];
  for (const item of value as { ruleId?: unknown; label?: unknown }[]) {
    if (!item || typeof item.ruleId !== 'string') continue;
    rules.push({
      ruleId: item.ruleId,
      label: typeof item.label === 'string' ? item.label : item.ruleId,
    });
  }
  return sortedRules(rules);
}

export function sortedRules(rules: readonly IgnoredRule[]): IgnoredRule[] {
  return [...rules].sort((a, b) => a.ruleId.localeCompare(b.ruleId));
}

/** Concurrent grammar checks: max(2, min(6, ⌊processors ÷ 2⌋)), 4 processors when unknown. */
export function grammarPoolSize(processors: number | undefined): number {
  return Math.max(2, Math.min(6, Math.floor((processors || 4) / 2)));
}

/** Runs `work` over `items` with at most `size` at once; stops starting new ones when told. */
export async function runPool<T>(
  items: readonly T[],
  size: number,
  work: (item: T) => Promise<void>,
  stopped: () => boolean = () => false,
): Promise<void> {
  let next = 0;
  const lane = async (): Promise<void> => {
    while (next < items.length && !stopped()) await work(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(size, items.length) }, lane));
}

/** The download size shown before installing, in megabytes; 180 when unknown. */
export function grammarDownloadMegabytes(neededBytes: number): number {
  return neededBytes > 0 ? Math.round(neededBytes / 1e6) : 180;
}

/** The step of an installation under way, as its toast names it; null otherwise. */
export function grammarPhaseLabel(phase: string): string | null {
  const labels: Record<string, string> = {
    downloading: 'Téléchargement',
    verifying: 'Vérification',
    installing: 'Installation',
  };
  return labels[phase] ?? null;
}

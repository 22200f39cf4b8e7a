/* Texts of the DETX import dialog. */

const replicas = (n: number) => `${n} réplique${n > 1 ? 's' : ''}`;

/** Splitting at the default pause is offered when it adds at least two phrases. */
export function optimisationOffered(lineCount: number, splitLineCount: number): boolean {
  return splitLineCount - lineCount >= 2;
}

export function comparisonText(lineCount: number, splitLineCount: number): string {
  return `${replicas(lineCount)} d’origine → ${replicas(splitLineCount)} après import`;
}

export function splitOutcomeText(lineCount: number, splitLineCount: number): string {
  return splitLineCount > lineCount
    ? 'Positionnement optimisé : les limites des nouvelles répliques suivent leurs segments parlés. Le texte conserve ses timecodes.'
    : 'Avec ce seuil, les répliques et leurs positions d’origine sont conservées.';
}

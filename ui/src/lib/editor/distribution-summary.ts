/*
 * What the "Optimiser la répartition" dialog says of a plan: its lines and the roles that call
 * each home, how many phrases move or stay off their line, and why it cannot be applied.
 */
import type { Role } from '$lib/document';
import type { TrackDistributionPlan } from './distribution';
import { sortedRoles } from './phrases';

export const DISTRIBUTION_TEXTS = {
  description:
    'Chaque rôle garde sa ligne, et les rôles d’une même discussion sont placés sur des lignes distinctes pour que les comédiens voient tout de suite qui parle. Aucune réplique n’en chevauche une autre.',
  gap: 'Écart maximal entre deux répliques d’une discussion',
  optimal: 'La répartition est déjà optimale, rien à changer.',
} as const;

export interface PlanLine {
  /** "Ligne {i}", from 1. */
  label: string;
  /** A line the plan adds. */
  isNew: boolean;
  roles: { id: string; name: string; color: string }[];
}

/** The plan's lines, each with the roles that call it home, in the cast's order. */
export function planLines(
  plan: TrackDistributionPlan,
  roles: readonly Role[],
  existingTracks: number,
): PlanLine[] {
  const cast = sortedRoles(roles);
  return Array.from({ length: plan.trackCount }, (_, index) => ({
    label: `Ligne ${index + 1}`,
    isNew: index >= existingTracks,
    roles: cast
      .filter((role) => plan.homes[role.id] === index)
      .map(({ id, name, color }) => ({ id, name, color })),
  }));
}

/** "{n} réplique déplacée" / "{n} répliques déplacées". */
export function movesText(count: number): string {
  return `${count} ${count === 1 ? 'réplique déplacée' : 'répliques déplacées'}`;
}

/** "{n} hors de leur ligne", or null when every phrase is on its role's line. */
export function exceptionsText(count: number): string | null {
  return count > 0 ? `${count} hors de leur ligne` : null;
}

/**
 * Why the plan may not be applied now: another member edits a phrase it moves ("{name} édite
 * une réplique à déplacer. …"), else null.
 */
export function lockRefusal(
  plan: TrackDistributionPlan,
  heldBy: ((phraseId: string) => string | null) | undefined,
): string | null {
  for (const move of plan.moves) {
    const name = heldBy?.(move.phraseId);
    if (name)
      return `${name} édite une réplique à déplacer. Réessayez une fois son édition terminée.`;
  }
  return null;
}

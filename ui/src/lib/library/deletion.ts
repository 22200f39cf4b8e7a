import type { ProjectRecord } from '$lib/projects';
import { isShared, placeOf, type CloudKnowledge } from './places';

/** How deleting a project goes: a shared one is left, the others deleted. */
export type DeleteKind = 'local' | 'cloud' | 'collab' | 'shared';

export function deleteKindOf(project: ProjectRecord, cloud: CloudKnowledge): DeleteKind {
  return isShared(project, cloud) ? 'shared' : placeOf(project, cloud);
}

export interface DeleteConfirmation {
  title: string;
  /** Follows the project's name. */
  text: string;
  warning?: string;
  hint?: string;
  /** A local confirmation can be dismissed for the future. */
  dismissible: boolean;
}

const CLOUD_HINT = 'Pour le garder sur cet appareil, choisissez plutôt « Retirer du cloud ».';

export const DELETE_CONFIRMATIONS: Record<'local' | 'cloud' | 'collab', DeleteConfirmation> = {
  local: {
    title: 'Retirer ce projet ?',
    text: "sera retiré des projets récents. Le fichier d'origine reste intact.",
    dismissible: true,
  },
  cloud: {
    title: 'Supprimer ce projet du cloud ?',
    text: 'sera supprimé du cloud et de cet appareil.',
    hint: CLOUD_HINT,
    dismissible: false,
  },
  collab: {
    title: 'Supprimer ce projet collaboratif ?',
    text: 'sera supprimé du cloud et de cet appareil.',
    warning: "Ses membres en perdront l'accès.",
    hint: CLOUD_HINT,
    dismissible: false,
  },
};

/** Leaving a project shared with the user: no name before the text. */
export const LEAVE_CONFIRMATION = {
  title: 'Quitter ce projet partagé ?',
  text: "Vous perdrez l'accès à ce projet partagé. Le propriétaire pourra vous réinviter.",
  confirm: 'Quitter',
} as const;

/** The outcome of leaving a shared project; `cleaned` false when local files stayed. */
export function leftNotice(
  name: string,
  cleaned: boolean,
): { message: string; kind: 'info' | 'warn' } {
  return cleaned
    ? { message: `Vous avez quitté « ${name} ».`, kind: 'info' }
    : {
        message: `Vous avez quitté « ${name} ». Des fichiers locaux n'ont pas pu être nettoyés.`,
        kind: 'warn',
      };
}

/** The key under which the local confirmation is dismissed. */
export const DELETE_DIALOG_KEY = 'project-delete';

export interface BulkLine {
  text: string;
  emphasised: boolean;
}

const BULK_LINES: Record<DeleteKind, readonly [one: string, many: string]> = {
  local: [
    "projet sur cet appareil : retiré des projets récents, le fichier d'origine reste intact.",
    "projets sur cet appareil : retirés des projets récents, les fichiers d'origine restent intacts.",
  ],
  cloud: [
    'projet cloud : supprimé du cloud et de cet appareil.',
    'projets cloud : supprimés du cloud et de cet appareil.',
  ],
  collab: [
    "projet collaboratif : supprimé du cloud, ses membres en perdront l'accès.",
    "projets collaboratifs : supprimés du cloud, leurs membres en perdront l'accès.",
  ],
  shared: [
    "projet partagé : vous en perdrez l'accès.",
    "projets partagés : vous en perdrez l'accès.",
  ],
};

const KIND_ORDER: readonly DeleteKind[] = ['local', 'cloud', 'collab', 'shared'];

export interface BulkConfirmation {
  title: string;
  lines: BulkLine[];
}

/** The confirmation of deleting a selection of projects. */
export function bulkDeleteConfirmation(kinds: readonly DeleteKind[]): BulkConfirmation {
  const count = (kind: DeleteKind) => kinds.filter((each) => each === kind).length;
  const allLocal = kinds.every((kind) => kind === 'local');
  const title = `${allLocal ? 'Retirer' : 'Supprimer'} ${kinds.length} projets ?`;
  if (allLocal) {
    return {
      title,
      lines: [
        {
          text: "Ces projets seront retirés des projets récents. Les fichiers d'origine restent intacts.",
          emphasised: false,
        },
      ],
    };
  }
  const lines = KIND_ORDER.filter((kind) => count(kind) > 0).map((kind) => {
    const n = count(kind);
    return { text: `${n} ${BULK_LINES[kind][n === 1 ? 0 : 1]}`, emphasised: kind !== 'local' };
  });
  return { title, lines };
}

/** The notice after a bulk delete with failures. */
export function bulkDeleteFailure(failures: number): string {
  return `${failures} projet(s) n'ont pas pu être retirés.`;
}

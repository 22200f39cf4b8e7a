import { isRecord } from './records';

/** Who loads: the project file service ("file") or the project opening ("open"). */
export type LoadContext = 'file' | 'open';

/** The French lead texts of load failures, as each caller words them. */
export const LOAD_MESSAGES = {
  file: {
    invalidJson: "Le fichier de projet n'est pas un JSON valide : ",
    structure: 'Le fichier de projet a une structure invalide',
  },
  open: {
    invalidJson: 'Fichier projet corrompu : ',
    structure: 'Le fichier projet a une structure invalide',
  },
} as const satisfies Record<LoadContext, { invalidJson: string; structure: string }>;

const SECTIONS = ['metadata', 'video', 'timeline', 'export', 'ui'] as const;
const LISTS = ['phrases', 'roles', 'bookmarks'] as const;

/**
 * True when the value can be migrated: a truthy `metadata.id`, `name` and `version`; the
 * sections `metadata`, `video`, `timeline`, `export` and `ui` as objects; and `phrases`,
 * `roles` and `bookmarks` as lists of objects.
 */
export function checkProjectStructure(value: unknown): boolean {
  if (!isRecord(value)) return false;
  if (!SECTIONS.every((key) => isRecord(value[key]))) return false;
  const metadata = value.metadata as Record<string, unknown>;
  if (!metadata.id || !metadata.name || !metadata.version) return false;
  return LISTS.every((key) => {
    const list = value[key];
    return Array.isArray(list) && list.every(isRecord);
  });
}

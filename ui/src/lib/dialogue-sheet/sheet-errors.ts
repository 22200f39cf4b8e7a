/* Why a PDF dialogue sheet could not be read, with the user's French text. */

export type SheetReadFailure =
  'too-large' | 'empty' | 'too-many-pages' | 'protected' | 'unreadable' | 'other';

const MESSAGES: Record<SheetReadFailure, string> = {
  'too-large': 'Ce PDF dépasse 25 Mio. Exportez un extrait plus court.',
  empty: 'Ce PDF est vide. Choisissez un autre fichier.',
  'too-many-pages': 'Ce PDF dépasse 200 pages. Exportez un extrait plus court.',
  protected: 'Ce PDF est protégé par un mot de passe. Exportez une copie déverrouillée.',
  unreadable: 'Ce fichier PDF est illisible. Exportez-le à nouveau puis réessayez.',
  other: 'Impossible de lire ce PDF. Exportez-le à nouveau puis réessayez.',
};

export class SheetReadError extends Error {
  constructor(readonly failure: SheetReadFailure) {
    super(MESSAGES[failure]);
    this.name = 'SheetReadError';
  }
}

/** A sheet whose table gave nothing to import: every warning, one per line. */
export class SheetEmptyError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SheetEmptyError';
  }
}

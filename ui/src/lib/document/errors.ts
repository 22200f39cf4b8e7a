/** Why a document could not be brought into memory (or written). */
export type ProjectLoadErrorKind =
  | 'invalid-json'
  | 'too-new'
  | 'unsupported-version'
  | 'invalid-structure'
  | 'invalid-adaptation'
  | 'invalid-times';

/** A load failure; `message` is the French text shown to the user. */
export class ProjectLoadError extends Error {
  constructor(
    readonly kind: ProjectLoadErrorKind,
    message: string,
    options?: { cause?: unknown },
  ) {
    super(message, options);
    this.name = 'ProjectLoadError';
  }
}

/** A document written by a newer format (major version above the supported one). */
export class ProjectVersionTooNewError extends ProjectLoadError {
  constructor(readonly fileVersion: string) {
    super(
      'too-new',
      'Ce projet a été créé avec une version plus récente de Velmiran (format ' +
        fileVersion +
        "). Mettez à jour l'application pour l'ouvrir.",
    );
    this.name = 'ProjectVersionTooNewError';
  }
}

const LOAD_REASONS: Partial<Record<ProjectLoadErrorKind, string>> = {
  'invalid-json': 'son contenu est abîmé (ce n’est pas du JSON valide).',
  'invalid-structure': 'ce n’est pas un projet Velmiran (sa structure est invalide).',
};

/**
 * Why a project file could not be read, as the user reads it after a lead such as "Impossible
 * d'ouvrir le fichier : ": the cause in a few words, without the leads of the layers it went
 * through nor the parser's English (the whole text goes to the log).
 */
export function unreadableProjectReason(err: unknown): string {
  let deepest: unknown = err;
  for (let at: unknown = err; at !== undefined && at !== null; at = (at as Error).cause) {
    if (at instanceof ProjectLoadError) return LOAD_REASONS[at.kind] ?? at.message;
    deepest = at;
    if (!(at instanceof Error)) break;
  }
  return deepest instanceof Error ? deepest.message : String(deepest ?? '');
}

export const UNSUPPORTED_FORMAT_MESSAGE =
  'Ce format de projet nécessite une version plus récente de Velmiran.';

export type AdaptationErrorCode =
  | 'INVALID_DOCUMENT'
  | 'INVALID_LANGUAGE'
  | 'INVALID_NAME'
  | 'DUPLICATE_ID'
  | 'VERSION_MISSING'
  | 'CUE_MISSING'
  | 'SOURCE_READ_ONLY'
  | 'REVIEW_REQUIRED'
  | 'ROW_COUNT'
  | 'INVALID_CLIPBOARD'
  | 'STALE_PASTE'
  | 'ACCESS_DENIED';

/** A fault of the adaptation section or of an adaptation operation, with its French text. */
export class AdaptationError extends Error {
  constructor(
    readonly code: AdaptationErrorCode,
    message: string,
  ) {
    super(message);
    this.name = 'AdaptationError';
  }
}

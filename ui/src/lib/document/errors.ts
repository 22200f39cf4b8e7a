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

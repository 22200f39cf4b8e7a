/*
 * The cloud client's error types and the French texts of each family of calls. A family maps
 * the HTTP status (and, for membership calls, the body's `code`) to the text the user reads.
 */

export const OFFLINE_MESSAGE = 'Reconnexion requise pour accéder à ce projet cloud.';

/** No bearer token, or the request could not be sent. */
export class CloudOfflineError extends Error {
  constructor() {
    super(OFFLINE_MESSAGE);
    this.name = 'CloudOfflineError';
  }
}

/** A versioned save was refused: the service holds `serverVersion`. */
export class CloudVersionConflictError extends Error {
  constructor(readonly serverVersion: number) {
    super('Version en conflit avec le serveur.');
    this.name = 'CloudVersionConflictError';
  }
}

/** A rename applied on this device that could not reach the service. */
export class CloudNamePushError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CloudNamePushError';
  }
}

/** A failed project call, with the status the text came from. */
export class CloudHttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = 'CloudHttpError';
  }
}

/** A refusal carrying one of the system's codes ("UNSUPPORTED_CAPABILITY"). */
export class CloudCapabilityError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'CloudCapabilityError';
  }
}

export class MembershipHttpError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'MembershipHttpError';
  }
}

export class NotificationsUnavailableError extends Error {
  constructor() {
    super('notifications_unavailable');
    this.name = 'NotificationsUnavailableError';
  }
}

export const SESSION_EXPIRED = 'Session expirée, reconnectez-vous.';

export function projectErrorMessage(status: number): string {
  if (status === 401) return SESSION_EXPIRED;
  if (status === 404) return 'Projet cloud introuvable.';
  if (status === 413) return 'Projet trop volumineux pour le cloud.';
  if (status >= 500) return 'Service cloud temporairement indisponible. Réessayez.';
  return `Erreur serveur (${status}).`;
}

export function mediaErrorMessage(status: number): string {
  if (status === 401) return SESSION_EXPIRED;
  if (status === 413) return 'Média trop volumineux pour le cloud.';
  if (status >= 500) return 'Service média cloud temporairement indisponible. Réessayez.';
  return `Erreur serveur média (${status}).`;
}

const MEMBERSHIP_CODES: Record<string, string> = {
  InviteInvalid: 'Invitation invalide ou expirée.',
  NotEditor: 'Modification réservée aux éditeurs.',
  NotOwner: 'Réservé au propriétaire du projet.',
};

/** The body's `code` first, then the status. */
export function membershipError(status: number, body: unknown): MembershipHttpError {
  const code = (body as { code?: unknown } | null)?.code;
  if (typeof code === 'string' && code in MEMBERSHIP_CODES) {
    return new MembershipHttpError(code, MEMBERSHIP_CODES[code]);
  }
  const byStatus: Record<number, [string, string]> = {
    400: ['BadRequest', 'Requête invalide.'],
    401: ['Unauthorized', SESSION_EXPIRED],
    404: ['NotFound', 'Introuvable.'],
    429: ['RateLimited', 'Trop de tentatives. Patientez un instant puis réessayez.'],
  };
  const [mapped, message] =
    byStatus[status] ??
    (status >= 500
      ? ['ServerError', 'Service temporairement indisponible. Réessayez.']
      : ['Unknown', `Erreur serveur (${status}).`]);
  return new MembershipHttpError(mapped, message);
}

export const SHARE_NO_SESSION = 'Session expirée. Reconnectez-vous.';

export function shareErrorMessage(status: number): string {
  if (status === 401) return SHARE_NO_SESSION;
  if (status === 403) return 'Accès refusé.';
  if (status === 404) return 'Lien de présentation introuvable.';
  if (status === 429) return 'Trop de tentatives. Réessayez dans un moment.';
  if (status >= 500) return 'Le serveur est indisponible. Réessayez plus tard.';
  return 'Requête invalide.';
}

/** The code of a failed comment or activity call. */
export type ActionErrorCode = 'no-auth' | 'offline' | 'malformed' | `http-${number}`;

export const ACTION_WORDS = {
  'send-comment': 'envoyer le commentaire',
  resolve: "changer l'état du fil",
  'delete-comment': 'supprimer le commentaire',
  'edit-comment': 'modifier le commentaire',
  restore: 'restaurer ce point',
  revert: 'annuler cette modification',
} as const;

export type CloudAction = keyof typeof ACTION_WORDS;

/** "de" + the action, elided before a vowel (accented too) or "h". */
function deAction(words: string): string {
  return /^[aeiouyhàâäéèêëîïôöùûüÿ]/i.test(words) ? `d'${words}` : `de ${words}`;
}

export function actionErrorMessage(code: string, action: CloudAction): string {
  const words = ACTION_WORDS[action];
  if (code === 'offline') return `Hors ligne : impossible ${deAction(words)}.`;
  if (code === 'no-auth') return `Reconnectez-vous pour ${words}.`;
  if (code === 'http-403') return `Vos droits ne permettent pas ${deAction(words)}.`;
  if (code === 'http-400' || code === 'http-413') return 'Contenu trop long.';
  return `Impossible ${deAction(words)}. Réessayez.`;
}

/*
 * Cloud separation as the page follows it: the service's answers and errors in French, the
 * addresses of a job's live channel, its polling and its stems, and the reconnection delays.
 */

export const RECONNECT_FIRST_MS = 3_000;
export const RECONNECT_MAX_MS = 30_000;
/** A socket not open by then, or failing three times, gives way to polling for good. */
export const SOCKET_OPEN_LIMIT_MS = 5_000;
export const SOCKET_ERRORS_BEFORE_POLLING = 3;

export const ALREADY_RUNNING = 'Une séparation est déjà en cours';
export const NO_TOKEN = 'Bearer token introuvable';
export const DOWNLOAD_FAILED = 'Téléchargement des stems échoué';
export const OPEN_THE_PROJECT = 'Ouvrez le projet concerné pour y ajouter les pistes.';
export const LAUNCH_FAILED = 'Erreur lors du lancement de la séparation';
export const BUSY_EXPORTING =
  'Un export ou une publication est en cours : attendez la fin avant de relancer une séparation.';
export const VIDEO_UNAVAILABLE =
  "La vidéo d'origine n'est pas disponible sur cet ordinateur. Localisez-la pour utiliser cette fonction.";

/** The next wait before reconnecting: 3 s, then ×1.5 up to 30 s. */
export function nextReconnectDelay(previous: number | null): number {
  return previous === null ? RECONNECT_FIRST_MS : Math.min(RECONNECT_MAX_MS, previous * 1.5);
}

/** The payload of an upload: the cloud mode, the rounded duration, the page's own job id. */
export function separationPayload(durationSeconds: number, clientJobId: string): string {
  return JSON.stringify({
    mode: 'voice_mne',
    audioDurationSeconds: Math.round(durationSeconds),
    clientJobId,
  });
}

/** The job's live channel on the service's own host (the address in the answer is not used). */
export function streamAddress(base: string, jobId: string): string {
  const origin = base
    .replace(/^https:/i, 'wss:')
    .replace(/^http:/i, 'ws:')
    .replace(/\/+$/, '');
  return `${origin}/api/v1/separations/${encodeURIComponent(jobId)}/stream`;
}

export function jobAddress(base: string, jobId: string): string {
  return `${base.replace(/\/+$/, '')}/api/v1/separations/${encodeURIComponent(jobId)}`;
}

function originOf(address: string): string | null {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

/**
 * Where a stem is fetched and whether the token goes with it: a stems address of the service
 * on another host is brought back to the service's base; the token goes to the base's origin
 * only.
 */
export function stemDownload(url: string, base: string): { url: string; withToken: boolean } {
  const home = originOf(base);
  let address = url;
  const at = url.indexOf('/api/v1/separations/');
  if (at >= 0 && url.includes('/stems/') && originOf(url) !== home) {
    address = `${base.replace(/\/+$/, '')}${url.slice(at)}`;
  }
  return { url: address, withToken: home !== null && originOf(address) === home };
}

export interface StemLink {
  kind: string;
  downloadUrl: string;
  sizeBytes?: number;
}

export type JobMessage =
  | { type: 'state'; jobId: string; status: string; progress: number; etaSeconds: number | null }
  | { type: 'done'; jobId: string; stems: StemLink[] }
  | { type: 'error'; jobId: string; code: string; message: string }
  | { type: 'canceled'; jobId: string };

export function isTerminal(message: JobMessage): boolean {
  return message.type !== 'state';
}

/** A message of the live channel; null for anything else. */
export function readJobMessage(data: unknown): JobMessage | null {
  if (!data || typeof data !== 'object') return null;
  const m = data as Record<string, unknown>;
  const jobId = typeof m.jobId === 'string' ? m.jobId : '';
  switch (m.type) {
    case 'state':
      return {
        type: 'state',
        jobId,
        status: String(m.status ?? ''),
        progress: Number(m.progress) || 0,
        etaSeconds: typeof m.etaSeconds === 'number' ? m.etaSeconds : null,
      };
    case 'done':
      return { type: 'done', jobId, stems: Array.isArray(m.stems) ? (m.stems as StemLink[]) : [] };
    case 'error':
      return { type: 'error', jobId, code: String(m.code ?? ''), message: String(m.message ?? '') };
    case 'canceled':
      return { type: 'canceled', jobId };
    default:
      return null;
  }
}

/** A polled job (GET /api/v1/separations/<id>) as the message the channel would have sent. */
export function messageFromPoll(jobId: string, body: Record<string, unknown>): JobMessage {
  const status = String(body.status ?? '');
  if (status === 'done')
    return {
      type: 'done',
      jobId,
      stems: Array.isArray(body.stems) ? (body.stems as StemLink[]) : [],
    };
  if (status === 'failed')
    return {
      type: 'error',
      jobId,
      code: typeof body.errorCode === 'string' ? body.errorCode : 'internal',
      message: String(body.errorMessage ?? ''),
    };
  if (status === 'canceled') return { type: 'canceled', jobId };
  return {
    type: 'state',
    jobId,
    status,
    progress: Number(body.progress) || 0,
    etaSeconds: typeof body.etaSeconds === 'number' ? body.etaSeconds : null,
  };
}

/** The French text of an upload's failure (a kind-tagged record, or anything thrown). */
export function separationErrorMessage(error: unknown): string {
  if (error && typeof error === 'object' && 'kind' in error) {
    const e = error as { kind: string; status?: number; message?: string };
    switch (e.kind) {
      case 'JobInProgress':
        return "Une séparation est déjà en cours pour ton compte. Annule-la avant d'en lancer une nouvelle.";
      case 'AudioTooLarge':
        return 'Fichier audio trop volumineux pour être envoyé.';
      case 'Http':
        if (e.status === 401) return 'Session expirée, reconnecte-toi.';
        if (e.status === 403) return 'Accès refusé.';
        if (typeof e.status === 'number' && e.status >= 500)
          return 'Service temporairement indisponible. Réessaye dans quelques instants.';
        return `Erreur serveur (${e.status ?? 'inconnue'}).`;
      case 'Network':
        return e.message ? `Problème réseau : ${e.message}` : 'Problème réseau.';
      case 'QuotaExceeded':
        break;
    }
  }
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return 'Erreur inconnue';
}

/*
 * A cloud transcription job as the page follows it: its statuses and stages, the service's
 * messages and polled answers, the transcript's layouts, the pending record that survives a
 * restart, and every failure in French.
 */
import type { SpokenWord } from './segmentation';

export type JobStatus =
  | 'pending'
  | 'uploading'
  | 'transcribing'
  | 'transcribed'
  | 'done'
  | 'done_partial'
  | 'failed'
  | 'canceled';

const TERMINAL = new Set(['done', 'done_partial', 'failed', 'canceled']);

export function isTerminalStatus(status: string): boolean {
  return TERMINAL.has(status);
}

export const PENDING_KEY = 'velmiran.pendingTranscription';
const OLD_PENDING_KEYS = [
  'velmiran.pendingTranscriptionJobId',
  'velmiran.pendingTranscriptionOffsetSeconds',
];

export const ALREADY_RUNNING = 'Une transcription est déjà en cours';
export const NO_TOKEN = 'Bearer token introuvable';
export const LAUNCH_FAILED = 'Échec du lancement';
export const RESULT_MISSING =
  'Résultat de transcription indisponible. Nouvelle vérification en cours.';
export const TRACKING_SESSION =
  'Votre session a expiré. Reconnectez-vous pour retrouver le suivi de cette transcription.';
export const TRACKING_UNAVAILABLE =
  'Le suivi est momentanément indisponible. Vérifiez votre connexion ; une nouvelle vérification est automatique.';
export const JOB_IN_PROGRESS_WITH_ID =
  'Une autre transcription est déjà en cours sur votre compte. Annulez-la pour en lancer une nouvelle.';
export const JOB_IN_PROGRESS =
  'Une autre transcription est déjà en cours sur votre compte. Relancez une fois celle-ci terminée.';
export const ACCURACY_WARNING =
  'La transcription automatique peut comporter des erreurs sur les noms propres, termes techniques ou passages peu audibles. Vérifiez le texte importé avant utilisation.';

/** Polling in fallback mode, and the heartbeat while the live channel holds. */
export const POLL_MS = 3_000;
export const HEARTBEAT_MS = 15_000;
export const POLL_TIMEOUT_MS = 30_000;

// ——— pending record ———

export interface PendingJob {
  jobId: string;
  projectId: string;
  offsetSeconds: number;
  dismissed: boolean;
  startedAt?: number;
}

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function readPending(storage: Store): PendingJob | null {
  try {
    const value = JSON.parse(storage.getItem(PENDING_KEY) ?? 'null') as Record<string, unknown>;
    if (!value || typeof value.jobId !== 'string' || typeof value.projectId !== 'string')
      return null;
    if (!value.jobId || !value.projectId) return null;
    return {
      jobId: value.jobId,
      projectId: value.projectId,
      offsetSeconds:
        typeof value.offsetSeconds === 'number' && Number.isFinite(value.offsetSeconds)
          ? value.offsetSeconds
          : 0,
      dismissed: value.dismissed === true,
      ...(typeof value.startedAt === 'number' ? { startedAt: value.startedAt } : {}),
    };
  } catch {
    return null;
  }
}

export function writePending(storage: Store, record: PendingJob): void {
  OLD_PENDING_KEYS.forEach((key) => storage.removeItem(key));
  storage.setItem(PENDING_KEY, JSON.stringify(record));
}

export function clearPending(storage: Store): void {
  OLD_PENDING_KEYS.forEach((key) => storage.removeItem(key));
  storage.removeItem(PENDING_KEY);
}

// ——— launch ———

/** The upload's payload: the mode, the forced language when one is chosen, the rounded length. */
export function transcriptionPayload(
  durationSeconds: number,
  clientJobId: string,
  forcedSourceLang: string | null,
): string {
  return JSON.stringify({
    mode: 'transcribe',
    ...(forcedSourceLang ? { forcedSourceLang } : {}),
    audioDurationSeconds: Math.round(durationSeconds),
    clientJobId,
  });
}

export interface LaunchFailure {
  message: string;
  /** The job to cancel before launching another, when the service named it. */
  activeJobId: string | null;
}

/** The French text of a launch's failure (the native upload's kind-tagged error, or any error). */
export function launchFailure(error: unknown): LaunchFailure {
  const plain = (message: string): LaunchFailure => ({ message, activeJobId: null });
  if (error && typeof error === 'object' && 'kind' in error) {
    const e = error as {
      kind: string;
      status?: number;
      message?: string;
      active_job_id?: string;
      activeJobId?: string;
    };
    const active = e.active_job_id || e.activeJobId;
    switch (e.kind) {
      case 'JobInProgress':
        return active
          ? { message: JOB_IN_PROGRESS_WITH_ID, activeJobId: active }
          : plain(JOB_IN_PROGRESS);
      case 'AudioTooLarge':
        return plain('Fichier audio trop volumineux (max 500 Mo).');
      case 'Http':
        if (e.status === 401) return plain('Session expirée, reconnecte-toi.');
        if (e.status === 403) return plain('Accès refusé.');
        if (e.status === 409) return plain(JOB_IN_PROGRESS);
        if (typeof e.status === 'number' && e.status >= 500)
          return plain('Service temporairement indisponible. Réessaye dans quelques instants.');
        return plain(`Erreur serveur (${e.status ?? 'inconnue'}).`);
      case 'Network':
        return plain(e.message ? `Problème réseau : ${e.message}` : 'Problème réseau.');
    }
    if (e.message) return plain(e.message);
  }
  if (error instanceof Error && error.message) return plain(error.message);
  if (typeof error === 'string' && error) return plain(error);
  return plain('Erreur inconnue');
}

// ——— failures of a job ———

const FAILURE_TEXTS = {
  language:
    'La langue de l’audio n’a pas pu être identifiée de façon fiable. Sélectionnez la langue parlée dans « Langue source », puis relancez la transcription.',
  noSpeech:
    'Aucune parole exploitable n’a été détectée. Vérifiez la piste choisie ou sélectionnez une portion contenant des dialogues, puis réessayez.',
  unreadable:
    'Le service n’a pas pu lire l’audio. Vérifiez que la piste peut être écoutée dans votre projet, puis réessayez.',
  notFound: 'Cette transcription n’est plus disponible. Vous pouvez en lancer une nouvelle.',
  timeout:
    'Le service n’a pas terminé la transcription dans le délai prévu. Réessayez avec une portion plus courte.',
  other:
    'La transcription a échoué. Vérifiez votre piste audio puis réessayez ; si le problème persiste, contactez le support avec les détails ci-dessous.',
};

const FAILURE_PATTERNS: [RegExp, string][] = [
  [
    /language.*confidence|confidence threshold|language_detection|language_confidence/,
    FAILURE_TEXTS.language,
  ],
  [
    /no speech|no audio|speech.*not detected|speech.*too short|audio.*empty|audio.*too short/,
    FAILURE_TEXTS.noSpeech,
  ],
  [
    /unsupported.*(audio|format)|invalid.*audio|decode|download.*(fail|error)|audio.*download/,
    FAILURE_TEXTS.unreadable,
  ],
];

/** The user's text for a failed job, from the service's code and message. */
export function failureMessage(code: string, message: string): string {
  const text = `${code} ${message}`.toLowerCase();
  for (const [pattern, french] of FAILURE_PATTERNS) if (pattern.test(text)) return french;
  if (code === 'job_not_found') return FAILURE_TEXTS.notFound;
  if (/timeout|timed out/.test(text)) return FAILURE_TEXTS.timeout;
  return FAILURE_TEXTS.other;
}

// ——— stages ———

export interface Stage {
  title: string;
  detail: string;
  percent: number | null;
}

const STATUS_STAGES: Record<string, Omit<Stage, 'percent'> & { percent?: number }> = {
  pending: {
    title: 'Transcription en attente',
    detail: 'Votre demande attend sa prise en charge. Vous pouvez continuer à travailler.',
  },
  uploading: {
    title: 'Préparation de la transcription',
    detail: 'Votre audio est transmis au service de transcription.',
  },
  transcribing: {
    title: 'Transcription en cours',
    detail:
      'L’audio est en cours d’analyse. Cette étape peut prendre plusieurs minutes ; aucun pourcentage précis n’est disponible.',
  },
  transcribed: {
    title: 'Finalisation de la transcription',
    detail: 'Préparation des mots, des rôles et des timecodes.',
  },
  done: { title: 'Transcription terminée', detail: '', percent: 100 },
  done_partial: { title: 'Transcription partielle', detail: '', percent: 100 },
  failed: { title: 'Échec de la transcription', detail: '' },
  canceled: { title: 'Transcription annulée', detail: '' },
};

/** What the progress panel shows: the launch's steps, then the job's status. */
export function stageOf(
  launching: boolean,
  uploadPercent: number | null,
  status: string | null,
  progress: number,
): Stage | null {
  if (launching) {
    if (uploadPercent === null)
      return {
        title: 'Préparation de l’audio',
        detail: 'Extraction de la piste audio avant l’envoi.',
        percent: null,
      };
    if (uploadPercent >= 100)
      return {
        title: 'Envoi terminé',
        detail: 'Le service prépare votre transcription.',
        percent: 100,
      };
    return {
      title: 'Envoi de l’audio',
      detail: 'Votre piste audio est en cours d’envoi.',
      percent: uploadPercent,
    };
  }
  if (status === null) return null;
  const stage = STATUS_STAGES[status];
  if (!stage) return { title: 'Transcription', detail: '', percent: progress };
  return {
    title: stage.title,
    detail: stage.detail,
    percent: stage.percent ?? (status === 'transcribing' ? null : progress),
  };
}

// ——— transcripts ———

export interface Transcript {
  language: string | null;
  speakers: string[];
  words: SpokenWord[];
}

function numberOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function idOf(value: unknown): string {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

function wordOf(raw: unknown, speaker?: unknown): SpokenWord | null {
  if (!raw || typeof raw !== 'object') return null;
  const w = raw as Record<string, unknown>;
  const text = typeof w.text === 'string' ? w.text.trim() : '';
  if (!text) return null;
  const startMs = numberOf(w.startMs);
  return {
    text,
    startMs,
    endMs: Math.max(startMs, numberOf(w.endMs)),
    confidence: numberOf(w.confidence),
    speakerId: idOf(w.speakerId ?? speaker),
  };
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/**
 * The transcript of a finished job, in any of its layouts (words, phrases of words, segments),
 * its words sorted by start; speakers named by the words count too.
 */
export function readTranscript(result: unknown): Transcript {
  const r = (result && typeof result === 'object' ? result : {}) as Record<string, unknown>;
  if (r.version !== 3 && r.version !== 2)
    console.warn(
      `[transcription] received transcript with unexpected version=${String(r.version)}; falling back best-effort, import may be incomplete.`,
    );
  let words: (SpokenWord | null)[];
  if (Array.isArray(r.words)) words = r.words.map((w) => wordOf(w));
  else if (Array.isArray(r.phrases))
    words = r.phrases.flatMap((p) => {
      const phrase = (p ?? {}) as Record<string, unknown>;
      return list(phrase.words).map((w) => wordOf(w, phrase.speakerId));
    });
  else words = list(r.segments).map((s) => wordOf(s));
  const kept = words
    .filter((w): w is SpokenWord => w !== null)
    .sort((a, b) => a.startMs - b.startMs);
  const speakers = list(r.speakers)
    .map((s) => idOf((s as Record<string, unknown> | null)?.id))
    .filter(Boolean);
  for (const word of kept) if (!speakers.includes(word.speakerId)) speakers.push(word.speakerId);
  return {
    language: typeof r.language === 'string' && r.language ? r.language : null,
    speakers,
    words: kept,
  };
}

// ——— the service's messages ———

export interface JobUpdate {
  kind: 'state' | 'transcribed' | 'done' | 'done_partial' | 'error' | 'canceled';
  jobId: string;
  status: string;
  progress: number | null;
  detectedLang: string | null;
  result: unknown;
  partialReason: string | null;
  code: string;
  message: string;
}

const KINDS = new Set(['state', 'transcribed', 'done', 'done_partial', 'error', 'canceled']);

/** A message of the live channel; null for anything else. */
export function readJobMessage(data: unknown): JobUpdate | null {
  if (!data || typeof data !== 'object') return null;
  const m = data as Record<string, unknown>;
  if (typeof m.type !== 'string' || !KINDS.has(m.type)) return null;
  return {
    kind: m.type as JobUpdate['kind'],
    jobId: idOf(m.jobId),
    status: typeof m.status === 'string' ? m.status : '',
    progress: typeof m.progress === 'number' ? m.progress : null,
    detectedLang: typeof m.detectedLang === 'string' ? m.detectedLang : null,
    result: m.result ?? null,
    partialReason: typeof m.partialReason === 'string' ? m.partialReason : null,
    code: typeof m.code === 'string' ? m.code : '',
    message: typeof m.message === 'string' ? m.message : '',
  };
}

export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const m = Math.floor(seconds / 60);
  return m > 0 ? `${m}m ${String(seconds % 60).padStart(2, '0')}s` : `${seconds}s`;
}

/** A portion's length as the launch dialog shows it. */
export function formatPortion(seconds: number): string {
  if (!(seconds > 0)) return '-';
  return formatElapsed(seconds * 1000);
}

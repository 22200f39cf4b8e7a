import { showNotice } from '$lib/bridge';
import type { ProjectSession } from './project-session.svelte';
import type { ProjectSaver } from './saving';

export type UnsavedAnswer = 'save' | 'discard' | 'cancel';

export const LEAVE_TEXTS = {
  autoSaveFailed:
    'Enregistrement impossible. Votre projet reste ouvert : vérifiez son dossier ou utilisez « Enregistrer sous ».',
  saveFailed:
    'Enregistrement impossible. Vérifiez le dossier du projet ou utilisez « Enregistrer sous ».',
  discardFailed:
    'Impossible de fermer le projet sans enregistrer. Réessayez ou enregistrez vos modifications.',
} as const;

/** The unsaved-changes dialog as state: open while a question waits, saving while it saves. */
export class UnsavedPrompt {
  open = $state(false);
  saving = $state(false);
  #answer: ((answer: UnsavedAnswer) => void) | null = null;

  /** Opens the dialog; an earlier question still waiting is answered "cancel". */
  ask(): Promise<UnsavedAnswer> {
    this.#answer?.('cancel');
    this.open = true;
    this.saving = false;
    return new Promise((resolve) => (this.#answer = resolve));
  }

  choose(answer: UnsavedAnswer): void {
    const answered = this.#answer;
    this.#answer = null;
    answered?.(answer);
  }

  close(): void {
    this.open = false;
    this.saving = false;
  }
}

export interface LeaveOptions {
  session: Pick<ProjectSession, 'isDirty' | 'projectAutoPersist' | 'editor' | 'keptByRoom'>;
  saver: Pick<
    ProjectSaver,
    'saveProject' | 'saveProjectAutomatically' | 'saveProjectInternal' | 'discardProjectChanges'
  >;
  userAutoSaveEnabled: () => boolean;
  prompt: UnsavedPrompt;
  /** True in a live collaborative session, whose changes are already kept. */
  live?: () => boolean;
  log?: (message: string) => void;
}

function hasUnsavedWork(o: LeaveOptions): boolean {
  return o.session.isDirty && !(o.live?.() ?? false);
}

function savesSilently(o: LeaveOptions): boolean {
  return o.session.projectAutoPersist || o.userAutoSaveEnabled();
}

/**
 * The checks before leaving the open project, for the library or when the main window closes:
 * true when the page may leave. Unsaved work is saved silently when the project saves itself,
 * else the user is asked.
 */
export async function mayLeaveProject(o: LeaveOptions): Promise<boolean> {
  if (!o.session.editor.flushInlineEditor()) return false;
  // Saved later, out of the room, the left content would overwrite what the others do meanwhile.
  if (o.live?.()) o.session.keptByRoom();
  if (!hasUnsavedWork(o)) return true;
  if (savesSilently(o)) {
    try {
      await o.saver.saveProjectAutomatically();
    } catch {
      showNotice(LEAVE_TEXTS.autoSaveFailed, 'error', 6000);
      return false;
    }
    return !o.session.isDirty;
  }
  const answer = await o.prompt.ask();
  try {
    if (answer === 'save') return await saveBeforeLeaving(o);
    if (answer === 'discard') return await discardBeforeLeaving(o);
    return false;
  } finally {
    o.prompt.close();
  }
}

async function saveBeforeLeaving(o: LeaveOptions): Promise<boolean> {
  o.prompt.saving = true;
  try {
    return (await o.saver.saveProject()) && !o.session.isDirty;
  } catch {
    showNotice(LEAVE_TEXTS.saveFailed, 'error', 6000);
    return false;
  }
}

async function discardBeforeLeaving(o: LeaveOptions): Promise<boolean> {
  try {
    await o.saver.discardProjectChanges();
    return true;
  } catch {
    showNotice(LEAVE_TEXTS.discardFailed, 'error', 6000);
    return false;
  }
}

export interface CloseSteps {
  /** The checks of leaving the open project: false keeps the window open. */
  mayLeave: () => Promise<boolean>;
  endAnalytics: () => Promise<unknown>;
  endLock: () => Promise<unknown>;
}

/**
 * The main window's close: the checks of leaving the project, the analytics session ended (its
 * failure only logged), and only then the session lock released, so that a close that hangs on
 * the way still reads as a crash at the next start. True when the window may close.
 */
export async function closeWindowInOrder(steps: CloseSteps): Promise<boolean> {
  if (!(await steps.mayLeave())) return false;
  await steps
    .endAnalytics()
    .catch((err) => console.warn('[close] fin de la session analytique :', err));
  await steps.endLock();
  return true;
}

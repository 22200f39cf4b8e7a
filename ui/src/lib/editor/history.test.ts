import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COALESCE_MS, EditHistory, INITIAL_LABEL } from './history.svelte';

/** A history over a counter standing for the content. */
function counterHistory(projectId = () => 'p1' as string | null) {
  const content = { value: 0 };
  const track = vi.fn();
  const history = new EditHistory<number>({
    capture: () => content.value,
    projectId,
    track,
  });
  /** One change: recorded (or coalesced under `key`), then made. */
  const change = (label: string, key?: string) => {
    if (key) history.coalesceHistoryEntry(key, label);
    else history.pushUndoSnapshot(label);
    content.value++;
  };
  const undo = () => {
    history.settle();
    const back = history.stepBack(content.value);
    if (back !== null) content.value = back;
  };
  return { history, content, change, undo, track };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('edit history', () => {
  it('keeps labels with the states they lead to, and redo mirrors undo', () => {
    const { history, content, change, undo } = counterHistory();
    change('Réplique ajoutée');
    change('Boucle créée');
    expect(history.presentLabel).toBe('Boucle créée');
    undo();
    expect([content.value, history.presentLabel]).toEqual([1, 'Réplique ajoutée']);
    expect(history.timeline).toEqual([
      { label: INITIAL_LABEL, index: 0, state: 'past' },
      { label: 'Réplique ajoutée', index: 1, state: 'present' },
      { label: 'Boucle créée', index: 2, state: 'future' },
    ]);
    content.value = history.stepForward(content.value)!;
    expect([content.value, history.presentLabel, history.canRedo]).toEqual([
      2,
      'Boucle créée',
      false,
    ]);
  });

  it('clears the future on a new change', () => {
    const { history, change, undo } = counterHistory();
    change('a');
    undo();
    change('b');
    expect(history.canRedo).toBe(false);
  });

  it.each([
    [400, 1],
    [600, 2],
  ])('merges two nudges %i ms apart into %i entries', (gap, entries) => {
    const { history, change } = counterHistory();
    change('Déplacement de la sélection', 'nudge-selection:x');
    vi.advanceTimersByTime(gap);
    change('Déplacement de la sélection', 'nudge-selection:x');
    vi.advanceTimersByTime(COALESCE_MS);
    expect(history.past.length).toBe(entries);
  });

  it('restarts the timer on every change of the same key (a long drag is one entry)', () => {
    const { history, content, change, undo } = counterHistory();
    for (let ms = 0; ms < 3000; ms += 100) {
      change('Déplacement de réplique', 'move-phrase-x');
      vi.advanceTimersByTime(100);
    }
    expect(history.past.length).toBe(0);
    vi.advanceTimersByTime(COALESCE_MS);
    expect(history.past.length).toBe(1);
    undo();
    expect(content.value).toBe(0);
  });

  it('commits a pending slot before another record, and undo commits it first', () => {
    const { history, content, change, undo } = counterHistory();
    change('Fin de réplique ajustée', 'resize-end-x');
    change('Réplique ajoutée');
    expect(history.past.map((e) => e.label)).toEqual([INITIAL_LABEL, 'Fin de réplique ajustée']);
    change('Début de réplique ajusté', 'resize-start-x');
    undo();
    expect(content.value).toBe(2);
    expect(history.presentLabel).toBe('Réplique ajoutée');
  });

  it('reports the handle of a resize when its entry closes', () => {
    const { change, track } = counterHistory();
    change('Début de réplique ajusté', 'resize-start-x');
    change('Fin de réplique ajustée', 'resize-end-x');
    vi.advanceTimersByTime(COALESCE_MS);
    expect(track.mock.calls).toEqual([
      ['editor.cue_resized', { handle: 'start' }],
      ['editor.cue_resized', { handle: 'end' }],
    ]);
  });

  it('drops a slot left by another project', () => {
    let project: string | null = 'p1';
    const { history, change } = counterHistory(() => project);
    change('Rôle modifié', 'role-a:color');
    project = 'p2';
    vi.advanceTimersByTime(COALESCE_MS);
    expect(history.past.length).toBe(0);
  });

  it('bounds the past by its size, and a smaller size keeps the newest', () => {
    const { history, change } = counterHistory();
    history.setMaxSize(3);
    for (let i = 0; i < 5; i++) change(`c${i}`);
    expect(history.past.map((e) => e.snapshot)).toEqual([2, 3, 4]);
    history.setMaxSize(1);
    expect(history.past.map((e) => e.snapshot)).toEqual([4]);
    history.setMaxSize(0);
    expect(history.maxSize).toBe(1);
  });

  it('records one entry per batch, with the batch label', () => {
    const { history, change } = counterHistory();
    history.batch('Répartition des répliques optimisée', () => {
      change('Piste ajoutée');
      history.batch('inner', () => change('Réplique changée de piste'));
    });
    expect(history.past.length).toBe(1);
    expect(history.presentLabel).toBe('Répartition des répliques optimisée');
    change('après');
    expect(history.past.length).toBe(2);
  });

  it.each([
    // [what each flusher answers, settled]
    [[undefined, true], true],
    [[false, true], false],
    [[true, false], false],
    [[], true],
  ] as const)('flushers answering %o settle as %s, each one run', (answers, settled) => {
    const { history, change } = counterHistory();
    change('frappe', 'edit-phrase-1');
    const flushers = answers.map((answer) => vi.fn(() => answer));
    flushers.forEach((flusher) => history.registerPendingEditFlusher(flusher));
    expect(history.settle()).toBe(settled);
    flushers.forEach((flusher) => expect(flusher).toHaveBeenCalledOnce());
    // The coalesced entry is committed whatever the flushers said.
    expect(history.past.length).toBe(1);
  });

  it('runs every flusher before a move, logging the one that fails', () => {
    const { history } = counterHistory();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const second = vi.fn();
    history.registerPendingEditFlusher(() => {
      throw new Error('texte');
    });
    history.registerPendingEditFlusher(second);
    history.settle();
    expect(second).toHaveBeenCalled();
    expect(error.mock.calls[0][0]).toBe('[history] validation différée échouée');
    error.mockRestore();
  });

  it('reset empties both lists, drops the slot and names the present', () => {
    const { history, change } = counterHistory();
    change('a');
    change('b', 'k');
    history.reset('Ouverture du projet');
    vi.advanceTimersByTime(COALESCE_MS);
    expect([history.past.length, history.future.length, history.presentLabel]).toEqual([
      0,
      0,
      'Ouverture du projet',
    ]);
  });
});

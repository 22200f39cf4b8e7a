import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
// Loaded once while the file is collected, so that the fresh copies the tests import are not
// transformed again within the hook's time limit (seconds on a loaded machine).
import './notices.svelte';
import './errors';

type NoticesModule = typeof import('./notices.svelte');
type ErrorsModule = typeof import('./errors');

let notices: NoticesModule;
let errors: ErrorsModule;

// A fresh module per test: ids are counted from 1 for the page's life. Importing it afresh takes
// a while on a loaded machine.
const IMPORT_MS = 30_000;
beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  notices = await import('./notices.svelte');
  errors = await import('./errors');
}, IMPORT_MS);
afterEach(() => {
  vi.useRealTimers();
});

function messages(): string[] {
  return notices.notices.map((notice) => notice.message);
}

describe('notices', () => {
  it('tells the hook the kind of every notice shown, and nothing of an empty one', () => {
    const kinds: string[] = [];
    notices.onNoticeShown((kind) => kinds.push(kind));
    notices.showNotice('Enregistré');
    notices.showNotice('', 'error');
    notices.showNotice('Échec', 'error');
    expect(kinds).toEqual(['info', 'error']);
  });

  it('ignores an empty message', () => {
    expect(notices.showNotice('')).toBeNull();
    expect(notices.notices).toHaveLength(0);
  });

  it('counts ids from 1 and records kind, action and person', () => {
    const action = { label: 'Annuler', onClick: vi.fn() };
    expect(notices.showNotice('Enregistré')).toBe(1);
    expect(notices.showNotice('Échec', 'error', 1000, action, { userId: 'u1', name: 'Inès' })).toBe(
      2,
    );
    expect(notices.notices).toEqual([
      { id: 1, message: 'Enregistré', kind: 'info', action: undefined, person: undefined },
      { id: 2, message: 'Échec', kind: 'error', action, person: { userId: 'u1', name: 'Inès' } },
    ]);
  });

  it('removes each notice after its duration', () => {
    notices.showNotice('court', 'info', 1000);
    notices.showNotice('par défaut');

    vi.advanceTimersByTime(999);
    expect(messages()).toEqual(['court', 'par défaut']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['par défaut']);
    vi.advanceTimersByTime(1500);
    expect(messages()).toEqual([]);
  });

  it('keeps the action of a notice until it times out or is dismissed', () => {
    const action = { label: 'Voir', onClick: vi.fn() };
    notices.showNotice('Projet modifié', 'info', 1000, action);
    const id = notices.showNotice('Membre ajouté', 'info', 5000, action);
    vi.advanceTimersByTime(999);
    expect(notices.notices.map((n) => n.action)).toEqual([action, action]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['Membre ajouté']);

    notices.dismissNotice(id!);
    expect(messages()).toEqual([]);
  });

  it('dismisses only the given id', () => {
    notices.showNotice('a');
    const b = notices.showNotice('b');
    notices.showNotice('c');
    notices.dismissNotice(b!);
    notices.dismissNotice(99);
    expect(messages()).toEqual(['a', 'c']);
  });
});

describe('errors', () => {
  it.each<[string, unknown, string]>([
    ['a string', 'disque plein', 'disque plein'],
    ['an object message', { code: 'E_IO', message: 'lecture impossible' }, 'lecture impossible'],
    ['an Error', new Error('boom'), 'boom'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('reads %s', (_name, err, text) => {
    expect(errors.errorText(err)).toBe(text);
  });

  it('shows a lead and the error text as an error notice for 6 s', () => {
    errors.noticeError('Ouverture impossible : ', { message: 'fichier absent' });
    expect(notices.notices).toMatchObject([
      { message: 'Ouverture impossible : fichier absent', kind: 'error' },
    ]);
    vi.advanceTimersByTime(5999);
    expect(notices.notices).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(notices.notices).toHaveLength(0);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { adaptationView } from '$lib/adaptation/adaptation-view.svelte';
import {
  actionEnabled,
  EDITOR_ACTIONS,
  editorAction,
  editorHandlers,
  NO_PHRASE,
  PLAYHEAD_OUTSIDE,
  proportionalTextIndex,
  runAction,
} from './actions';
import { SHORTCUTS } from './shortcuts';
import { actionContext, band, editorOver, segmentSpans, spans } from './test-band';

const BAND = band({
  phrases: [
    { id: 'x', span: [1, 3], role: 'a', track: 0, text: 'Bonjour' },
    { id: 'y', span: [4, 5], role: 'a', track: 0, text: 'toi' },
    { id: 'z', span: [6, 7], role: 'b', track: 1, text: 'là' },
  ],
});

const context = (options: Parameters<typeof actionContext>[1] = {}) => actionContext(BAND, options);

describe('the action registry', () => {
  it('labels every registered shortcut action from the table, each once', () => {
    const ids = EDITOR_ACTIONS.map((a) => a.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const a of EDITOR_ACTIONS.filter((a) => a.category)) {
      expect(SHORTCUTS.find((s) => s.id === a.id)?.label).toBe(a.label);
    }
  });

  it.each([
    // [action, situation, enabled]
    ['undo', 'fresh project', false],
    ['paste', 'empty clipboard', false],
    ['copy', 'nothing selected', false],
    ['copy', 'a phrase selected', true],
    ['duplicateLine', 'a phrase selected', true],
    ['duplicateLine', 'a phrase selected, preview', false],
    ['newLine', 'read-only', false],
    ['editSelected', 'a phrase selected, read-only', true],
    ['save', 'read-only', true],
    ['selectAll', 'fresh project', true],
    ['goToStart', 'preview', true],
    ['enterPreviewMode', 'fresh project', true],
    ['enterPreviewMode', 'a proxy of its video being made', false],
    ['enterPreviewMode', 'a proxy of its video being made, preview', true],
    ['enterPreviewMode', 'a proxy of another video being made', true],
  ] as const)('%s with %s: %s', (id, situation, enabled) => {
    const { ctx, editor, page } = context({
      preview: situation.includes('preview'),
      readOnly: situation.endsWith('read-only'),
    });
    if (situation.startsWith('a phrase selected')) editor.selectPhrase('x');
    if (situation.startsWith('a proxy')) vi.mocked(page.proxyBusy).mockReturnValue(true);
    if (situation.startsWith('a proxy of its video'))
      vi.mocked(page.videoProxyBusy).mockReturnValue(true);
    expect(actionEnabled(editorAction(id)!, ctx)).toBe(enabled);
  });
});

describe('the archive export', () => {
  it('runs in preview and read-only access, not while another archive operation runs', () => {
    for (const options of [{ preview: true }, { readOnly: true }]) {
      const { ctx, page } = context(options);
      expect(runAction('exportArchive', ctx)).toBe(true);
      expect(page.exportArchive).toHaveBeenCalledOnce();
    }
    const { ctx, page } = context();
    vi.mocked(page.archiveBusy).mockReturnValue(true);
    expect(runAction('exportArchive', ctx)).toBe(false);
    expect(page.exportArchive).not.toHaveBeenCalled();
  });
});

describe('actions at work', () => {
  it('splits and slices only with the playhead inside the selected phrase', () => {
    const { ctx, editor, notices, at } = context({ time: 2 });
    runAction('sliceAtPlayhead', ctx);
    expect(notices).toEqual([NO_PHRASE]);
    editor.selectPhrase('y');
    runAction('sliceAtPlayhead', ctx);
    expect(notices).toEqual([NO_PHRASE, PLAYHEAD_OUTSIDE]);
    editor.selectPhrase('x');
    runAction('splitAtCaret', ctx);
    expect(segmentSpans(editor.selectedPhrase)).toEqual([
      ['Bonj', 1, 2],
      ['our', 2, 3],
    ]);
    at(2.5);
    runAction('sliceAtPlayhead', ctx);
    expect(editor.project!.phrases).toHaveLength(4);
  });

  it('picks the character proportional to the time in the segment', () => {
    const phrase = editorOver(BAND).editor.project!.phrases[0];
    expect(proportionalTextIndex(phrase, 1.01)).toBe(1);
    expect(proportionalTextIndex(phrase, 2.99)).toBe(6);
    expect(proportionalTextIndex(phrase, 5)).toBeNull();
  });

  it('merges the multi-selection or tells why not', () => {
    const { ctx, editor, notices } = context();
    editor.setSelection({ phraseIds: ['x', 'z'] });
    runAction('mergePhrases', ctx);
    expect(notices).toEqual(['Les répliques doivent être sur la même piste']);
    editor.setSelection({ phraseIds: ['x', 'y'] });
    runAction('mergePhrases', ctx);
    expect(editor.project!.phrases.map((p) => p.text)).toEqual(['Bonjour toi', 'là']);
    expect(editor.selectedPhraseIds).toEqual([editor.project!.phrases[0].id]);
  });

  it('nudges by frames into one history entry while the key repeats', () => {
    const { ctx, editor } = context();
    editor.selectPhrase('x');
    for (let i = 0; i < 5; i++) runAction('moveNext', ctx);
    runAction('moveNextLarge', ctx);
    expect(spans(editor.project).x).toEqual([1.6, 3.6]);
    editor.history.flushCoalescedHistory();
    expect(editor.history.past.map((e) => e.label)).toEqual(['Ouverture du projet']);
    expect(editor.history.presentLabel).toBe('Déplacement de réplique');
    editor.undo();
    expect(spans(editor.project).x).toEqual([1, 3]);
  });

  it('deletes the multi-selection first, then a focused boundary, then the phrase', () => {
    const { ctx, editor } = context();
    editor.setSelection({ phraseIds: ['y', 'z'] });
    runAction('delete', ctx);
    expect(Object.keys(spans(editor.project))).toEqual(['x']);
    editor.selectPhrase('x');
    runAction('delete', ctx);
    expect(editor.project!.phrases).toEqual([]);
  });

  it('pastes at the playhead and selects what was pasted', () => {
    const { ctx, editor, at } = context();
    editor.selectPhrase('y');
    runAction('copy', ctx);
    at(10);
    runAction('paste', ctx);
    const pasted = editor.project!.phrases.find((p) => p.startTime === 10);
    expect(pasted?.text).toBe('toi');
    expect(editor.selectedPhraseIds).toEqual([pasted!.id]);
  });

  it('toggles a style on all selected phrases unless all have it', () => {
    const { ctx, editor } = context();
    editor.setSelection({ phraseIds: ['x', 'y'] });
    runAction('formatBold', ctx);
    expect(editor.project!.phrases.map((p) => p.formatting.isBold)).toEqual([true, true, false]);
    runAction('formatBold', ctx);
    expect(editor.project!.phrases.map((p) => p.formatting.isBold)).toEqual([false, false, false]);
  });
});

describe('the keys while the adaptation workspace hides the band', () => {
  afterEach(() => adaptationView.reset());

  /** Runs the band editor's handler of `action` as the key dispatcher would. */
  function press(ctx: ReturnType<typeof context>['ctx'], action: string): boolean {
    const handler = editorHandlers(ctx).find((h) => h.action === action)!;
    if (handler.enabled && !handler.enabled()) return false;
    handler.onTrigger();
    return true;
  }

  it.each([
    // [action, runs in the adaptation workspace]
    ['delete', false],
    ['newLine', false],
    ['nextPhrase', false],
    ['splitTool', false],
    ['selectAll', false],
    ['moveNext', false],
    ['zoomIn', false],
    ['save', true],
    ['undo', true],
    ['togglePlay', true],
    ['nudgeForwardFrame', true],
    ['addBookmark', true],
    ['goToTimecode', true],
  ] as const)('%s: %s', (action, runs) => {
    const { ctx, editor, page } = context();
    editor.selectPhrase('x');
    editor.addLoopAtPlayhead();
    editor.history.flushCoalescedHistory();
    const before = editor.project;
    adaptationView.active = true;
    expect(press(ctx, action)).toBe(runs);
    if (!runs) {
      expect(editor.project).toBe(before);
      expect(editor.selectedPhraseId).toBe('x');
      expect(page.toggleSplitTool).not.toHaveBeenCalled();
    }
  });

  it('leaves the band editor its keys in the edit view', () => {
    const { ctx, editor } = context();
    editor.selectPhrase('x');
    expect(press(ctx, 'delete')).toBe(true);
    expect(editor.project!.phrases.map((p) => p.id)).toEqual(['y', 'z']);
  });
});

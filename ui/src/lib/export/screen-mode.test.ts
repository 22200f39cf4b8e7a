import { describe, expect, it } from 'vitest';
import { createProject } from '$lib/document';
import { ProjectSession } from '$lib/session/project-session.svelte';
import type { SidePanelTab } from '$lib/editor/actions';
import {
  editExportAppearance,
  openExportScreen,
  showAudioPanel,
  startAfterDraft,
} from './screen-mode';

/** A session whose editor holds the draft "Bonjour" for the project name until flushed. */
function editingSession(accepts: boolean) {
  const session = new ProjectSession();
  session.loadProject(
    createProject({ name: 'Brouillon', newId: () => 'id', now: () => new Date(0) }),
    '/films/Film.zezera',
    null,
    100,
  );
  session.connectEditor({
    commitPendingEdit() {},
    dropPendingEdit() {},
    restartHistory() {},
    flushInlineEditor: () => {
      if (!accepts) return false;
      session.update((doc) => ({ ...doc, metadata: { ...doc.metadata, name: 'Bonjour' } }));
      return true;
    },
  });
  return session;
}

describe('starting an export from the export screen', () => {
  it.each([
    { accepts: true, seen: ['Bonjour'], answer: 'lancé' },
    { accepts: false, seen: [], answer: undefined },
  ])('a draft the editor accepts=$accepts', ({ accepts, seen, answer }) => {
    const session = editingSession(accepts);
    const names: (string | undefined)[] = [];
    const result = startAfterDraft(session, () => {
      names.push(session.currentProject?.metadata.name);
      return 'lancé';
    });
    expect(names).toEqual(seen);
    expect(result).toBe(answer);
  });

  it.each([
    {
      button: "Modifier l'apparence",
      leave: (session: ProjectSession) => editExportAppearance(session, () => false),
      mode: 'preview',
      tab: null,
    },
    {
      button: "Modifier l'apparence, while the proxy is made",
      leave: (session: ProjectSession) => editExportAppearance(session, () => true),
      mode: 'export',
      tab: null,
    },
    { button: "Plus d'options audio ›", leave: showAudioPanel, mode: 'edit', tab: 'audio' },
  ])('"$button" leaves the screen for $mode', ({ leave, mode, tab }) => {
    const session = editingSession(true);
    session.editorMode = 'preview';
    openExportScreen(session);
    const request: { tab: SidePanelTab | null } = { tab: null };
    leave(session, request);
    expect([session.editorMode, request.tab]).toEqual([mode, tab]);
  });
});

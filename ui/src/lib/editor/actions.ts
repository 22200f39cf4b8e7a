/*
 * The band editor's actions: one object each with its name, French label, default keys (from
 * the shortcut table), enabling rule and `perform`. Menus, the toolbar, the keyboard and the
 * shortcut editor all read this registry.
 */
import { adaptationView } from '$lib/adaptation/adaptation-view.svelte';
import { ZOOM_CLICK_STEPS } from '$lib/band/geometry';
import { playheadFrameTime, projectFps, type Phrase } from '$lib/document';
import type { EditorStore } from './editor-store.svelte';
import type { PhraseStyle } from './segments';
import { roleAtIndex } from './phrases';
import { shortcutById, type ShortcutCategory } from './shortcuts';
import type { ShortcutHandler } from './keyboard';
import type { Transport } from './transport';

export type SidePanelTab =
  'dialogues' | 'roles' | 'reperes' | 'audio' | 'history' | 'corrections' | 'commentaires';

/** The handlers of the editor page that actions open or run. */
export interface EditorPage {
  newProject(): void;
  openProject(): void;
  save(): void;
  saveAs(): void;
  importVideo(): void;
  importVideoClip(): void;
  /** Chooses a subtitle file and asks where its cues go. */
  importSubtitles(): void;
  /** Opens the PDF dialogue sheet import. */
  importDialogueSheet(): void;
  /** Chooses a DETX file and imports it as a new project. */
  importDetx(): void;
  /** Chooses a project archive and imports it. */
  importArchive(): void;
  /** Opens the cloud transcription of the project's audio. */
  openTranscription(): void;
  /** Starts or stops dictation onto the band. */
  toggleDictation(): void;
  /** Dictates for the next visible role. */
  cycleDictationRole(): void;
  /** Stops a running dictation; false when none runs. */
  stopDictation(): boolean;
  /** Opens the project's fees ("Cachets"). */
  openBilling(): void;
  /** Stops following another member, or follows the only one there. */
  toggleFollowing(): void;
  /** Starts or ends this member's shared playback session. */
  toggleSession(): void;
  /** Asks the other members to come to this playhead. */
  summonEveryone(): void;
  openExport(): void;
  /** Saves the open project, then packs it into an archive the user names. */
  exportArchive(): void;
  /** Makes the project a cloud project (asks to sign in first when needed). */
  sendToCloud(): void;
  /** True for a project already in the cloud. */
  isCloud(): boolean;
  /** Opens the presentation links ("Liens de présentation"). */
  publishLinks(): void;
  /** True while an archive operation runs. */
  archiveBusy(): boolean;
  /** Starts making a proxy of the project's video. */
  generateProxy(): void;
  /** True while any proxy job runs. */
  proxyBusy(): boolean;
  /** True while a proxy of the project's current video is being made: no preview yet. */
  videoProxyBusy(): boolean;
  closeProject(): void;
  openPanel(tab: SidePanelTab): void;
  focusPhraseSearch(): void;
  openReplace(): void;
  openGoTo(): void;
  /** Opens the inline editor on the phrase, the caret at `caret` (the end by default). */
  editPhrase(id: string, caret?: number): void;
  toggleSplitTool(): void;
  openRolePicker(): void;
  openSignPicker(): void;
  /** False when an edit in progress was refused: the mode stays. */
  setMode(mode: 'edit' | 'preview'): boolean;
  /** Toggles the preview's full screen; from the edit view it shows the preview first. */
  toggleFullscreen(): void;
  zoomFit(): void;
  openDistribution(): void;
}

/** What the actions work with. */
export interface EditorActionContext {
  editor: EditorStore;
  playhead: {
    readonly time: number;
    seekToTime(t: number): boolean;
    nudgePlayheadFrames(frames: number): boolean;
    nudgePlayhead(seconds: number): boolean;
  };
  zoom: { zoomTimelineIn(steps?: number): boolean; zoomTimelineOut(steps?: number): boolean };
  transport: Transport;
  page: EditorPage;
  notify(message: string): void;
  /** True in the editor's preview mode. */
  preview(): boolean;
}

export interface EditorAction {
  id: string;
  label: string;
  category: ShortcutCategory | null;
  /** Changes the project: off in preview mode and in read-only access. */
  edits?: boolean;
  /** False: an auto-repeated key press is ignored. */
  repeat?: boolean;
  enabled?: (ctx: EditorActionContext) => boolean;
  perform: (ctx: EditorActionContext) => void;
}

export const NO_PHRASE = 'Sélectionnez une réplique';
export const PLAYHEAD_OUTSIDE = "Le playhead n'est pas dans la réplique sélectionnée";
/** A time within this of a loop's start counts as that loop (seconds). */
const LOOP_STEP_MARGIN = 0.05;

// ——— what an action applies to ———

/** The multi-selection's phrases, else the selected phrase. */
export function targetPhraseIds(editor: EditorStore): string[] {
  if (editor.selectedPhraseIds.length > 0) return [...editor.selectedPhraseIds];
  return editor.selectedPhraseId ? [editor.selectedPhraseId] : [];
}

function hasTarget(ctx: EditorActionContext): boolean {
  return targetPhraseIds(ctx.editor).length > 0;
}

/** Runs `run` with the target phrases, or says that a phrase must be selected. */
function withTargets(run: (ids: string[], ctx: EditorActionContext) => void) {
  return (ctx: EditorActionContext) => {
    const ids = targetPhraseIds(ctx.editor);
    if (ids.length === 0) ctx.notify(NO_PHRASE);
    else run(ids, ctx);
  };
}

function withSelected(run: (phrase: Phrase, ctx: EditorActionContext) => void) {
  return (ctx: EditorActionContext) => {
    const phrase = ctx.editor.selectedPhrase;
    if (!phrase) ctx.notify(NO_PHRASE);
    else run(phrase, ctx);
  };
}

function fps(ctx: EditorActionContext): number {
  return ctx.editor.project ? projectFps(ctx.editor.project) : 25;
}

/** The playhead's frame-start time. */
export function playheadTime(ctx: EditorActionContext): number {
  return playheadFrameTime(ctx.playhead.time, fps(ctx));
}

/** The selected phrase when the playhead is strictly inside it, with that time. */
function playheadInSelected(ctx: EditorActionContext): { phrase: Phrase; time: number } | null {
  const phrase = ctx.editor.selectedPhrase;
  if (!phrase) {
    ctx.notify(NO_PHRASE);
    return null;
  }
  const time = playheadTime(ctx);
  if (!(phrase.startTime < time && time < phrase.endTime)) {
    ctx.notify(PLAYHEAD_OUTSIDE);
    return null;
  }
  return { phrase, time };
}

/** The character boundary of the segment under `time`, proportional to the time. */
export function proportionalTextIndex(phrase: Phrase, time: number): number | null {
  let before = 0;
  for (const segment of phrase.segments) {
    if (segment.startTime < time && time < segment.endTime) {
      const length = segment.text.length;
      if (length < 2) return null;
      const share = (time - segment.startTime) / (segment.endTime - segment.startTime);
      return before + Math.min(length - 1, Math.max(1, Math.round(share * length)));
    }
    before += segment.text.length;
  }
  return null;
}

function moveBy(frames: number) {
  return (ctx: EditorActionContext) => {
    const { editor } = ctx;
    const delta = frames / fps(ctx);
    const focus = editor.selectedSegmentBoundary;
    if (focus) editor.moveSegmentBoundary(focus.phraseId, focus.index, delta, true);
    else if (editor.selectedPhraseIds.length > 1) editor.nudgeSelection(delta, undefined, true);
    else if (editor.selectedPhrase) editor.movePhrase(editor.selectedPhrase.id, delta, true);
    else ctx.notify(NO_PHRASE);
  };
}

function resizeBy(edge: 'start' | 'end', frames: number) {
  return (ctx: EditorActionContext) => {
    const { editor } = ctx;
    const delta = frames / fps(ctx);
    const focus = editor.selectedSegmentBoundary;
    if (focus) {
      editor.nudgeSegmentGapEdge(
        focus.phraseId,
        focus.index,
        edge === 'start' ? 'left' : 'right',
        delta,
        true,
      );
    } else if (!editor.selectedPhrase) ctx.notify(NO_PHRASE);
    else if (edge === 'start') editor.resizePhraseStart(editor.selectedPhrase.id, delta, true);
    else editor.resizePhraseEnd(editor.selectedPhrase.id, delta, true);
  };
}

function styleToggle(style: PhraseStyle) {
  return withTargets((ids, { editor }) => {
    if (ids.length > 1) {
      editor.setPhrasesFormat(ids, style, !editor.phrasesAllFullyStyled(ids, style));
    } else editor.togglePhraseStyle(ids[0], style);
  });
}

function assignRole(index: number) {
  return withTargets((ids, { editor }) => {
    const role = editor.project ? roleAtIndex(editor.project, index) : undefined;
    if (role) editor.setPhrasesRole(ids, role.id);
  });
}

function trackStep(delta: 1 | -1) {
  return withTargets((ids, { editor }) => {
    if (ids.length > 1) editor.moveSelectedPhrasesTrack(ids, delta);
    else editor.movePhraseTrack(ids[0], delta);
  });
}

function seekLoop(direction: 1 | -1) {
  return (ctx: EditorActionContext) => {
    const loops = [...(ctx.editor.project?.loops ?? [])].sort((a, b) => a.startTime - b.startTime);
    const t = ctx.playhead.time;
    const loop =
      direction > 0
        ? loops.find((l) => l.startTime > t + LOOP_STEP_MARGIN)
        : loops.reverse().find((l) => l.startTime < t - LOOP_STEP_MARGIN);
    if (loop) ctx.playhead.seekToTime(loop.startTime);
  };
}

function deleteSelection(ctx: EditorActionContext): void {
  const { editor } = ctx;
  const count =
    editor.selectedPhraseIds.length +
    editor.selectedBookmarkIds.length +
    editor.selectedLoopIds.length;
  if (count > 0) {
    editor.deletePhrasesBookmarksAndLoops(
      editor.selectedPhraseIds,
      editor.selectedBookmarkIds,
      editor.selectedLoopIds,
    );
    editor.clearSelection();
  } else if (editor.selectedSegmentBoundary) editor.mergeSelectedSegmentBoundary();
  else if (editor.selectedPhrase) editor.deletePhrase(editor.selectedPhrase.id);
  else if (editor.activeLoopId) editor.deleteLoop(editor.activeLoopId);
}

function paste(ctx: EditorActionContext): void {
  const { editor } = ctx;
  const ids = editor.pastePhrases(playheadTime(ctx), editor.activeTrack);
  if (ids.length > 0) editor.setSelection({ phraseIds: ids });
}

// ——— the registry ———

type ActionFields = Omit<EditorAction, 'id' | 'label' | 'category'> & { label?: string };

/** Actions of the shortcut table take its label and category. */
function action(id: string, fields: ActionFields): EditorAction {
  const definition = shortcutById(id);
  return {
    id,
    label: fields.label ?? definition?.label ?? id,
    category: definition?.category ?? null,
    ...fields,
  };
}

const panel = (tab: SidePanelTab): ActionFields => ({ perform: (ctx) => ctx.page.openPanel(tab) });

export const EDITOR_ACTIONS: readonly EditorAction[] = [
  // Fichier
  action('new', { perform: (ctx) => ctx.page.newProject() }),
  action('open', { perform: (ctx) => ctx.page.openProject() }),
  action('save', { perform: (ctx) => ctx.page.save() }),
  action('saveAs', { perform: (ctx) => ctx.page.saveAs() }),
  action('importVideo', { perform: (ctx) => ctx.page.importVideo() }),
  action('importVideoClip', {
    label: 'Importer un extrait de vidéo…',
    edits: true,
    enabled: (ctx) => ctx.editor.project !== null,
    perform: (ctx) => ctx.page.importVideoClip(),
  }),
  action('importSubtitles', {
    label: 'Importer des sous-titres…',
    edits: true,
    enabled: (ctx) => ctx.editor.project !== null,
    perform: (ctx) => ctx.page.importSubtitles(),
  }),
  action('importDialogueSheet', {
    label: 'Importer une fiche de dialogue PDF…',
    edits: true,
    // The sheet goes into the band itself, not into an adaptation being shown.
    enabled: (ctx) => ctx.editor.project !== null && !adaptationView.active,
    perform: (ctx) => ctx.page.importDialogueSheet(),
  }),
  action('importDetx', {
    label: 'Fichier DETX…',
    enabled: () => !adaptationView.active,
    perform: (ctx) => ctx.page.importDetx(),
  }),
  action('importArchive', {
    label: 'Archive de projet…',
    enabled: (ctx) => !adaptationView.active && !ctx.page.archiveBusy(),
    perform: (ctx) => ctx.page.importArchive(),
  }),
  action('transcribe', {
    label: "Transcrire l'audio…",
    edits: true,
    enabled: (ctx) => ctx.editor.project !== null,
    perform: (ctx) => ctx.page.openTranscription(),
  }),
  action('projectBilling', {
    label: 'Cachets du projet…',
    enabled: (ctx) => ctx.editor.project !== null,
    perform: (ctx) => ctx.page.openBilling(),
  }),
  action('export', { perform: (ctx) => ctx.page.openExport() }),
  action('generateProxy', {
    label: 'Générer le proxy vidéo',
    enabled: (ctx) => !!ctx.editor.project?.video.source?.path && !ctx.page.proxyBusy(),
    perform: (ctx) => ctx.page.generateProxy(),
  }),
  action('exportArchive', {
    label: 'Exporter une archive du projet…',
    enabled: (ctx) => ctx.editor.project !== null && !ctx.page.archiveBusy(),
    perform: (ctx) => ctx.page.exportArchive(),
  }),
  action('sendToCloud', {
    label: 'Mettre dans le cloud',
    enabled: (ctx) => ctx.editor.project !== null && !ctx.page.isCloud(),
    perform: (ctx) => ctx.page.sendToCloud(),
  }),
  action('publishLinks', {
    label: 'Publier un lien de présentation…',
    perform: (ctx) => ctx.page.publishLinks(),
  }),
  action('closeProject', { label: 'Fermer le projet', perform: (ctx) => ctx.page.closeProject() }),
  // Édition
  action('undo', {
    edits: true,
    enabled: ({ editor }) => editor.canUndo,
    perform: ({ editor }) => void editor.undo(),
  }),
  action('redo', {
    edits: true,
    enabled: ({ editor }) => editor.canRedo,
    perform: ({ editor }) => void editor.redo(),
  }),
  action('cut', { edits: true, perform: withTargets((ids, { editor }) => editor.cutPhrases(ids)) }),
  action('copy', {
    enabled: hasTarget,
    perform: withTargets((ids, { editor }) => editor.copyPhrases(ids)),
  }),
  action('paste', {
    edits: true,
    enabled: ({ editor }) => editor.copiedPhrases.length > 0,
    perform: paste,
  }),
  action('delete', { edits: true, perform: deleteSelection }),
  action('selectAll', {
    enabled: ({ editor }) => (editor.project?.phrases.length ?? 0) > 0,
    perform: ({ editor }) =>
      editor.setSelection({ phraseIds: editor.project?.phrases.map((p) => p.id) ?? [] }),
  }),
  action('find', {
    perform: (ctx) => {
      ctx.page.openPanel('dialogues');
      ctx.page.focusPhraseSearch();
    },
  }),
  action('replace', {
    edits: true,
    enabled: () => !adaptationView.active,
    perform: (ctx) => ctx.page.openReplace(),
  }),
  action('editSelected', {
    perform: withSelected((phrase, ctx) => ctx.page.editPhrase(phrase.id)),
  }),
  action('splitTool', { edits: true, perform: (ctx) => ctx.page.toggleSplitTool() }),
  action('splitAtCaret', {
    edits: true,
    perform: (ctx) => {
      const at = playheadInSelected(ctx);
      const index = at && proportionalTextIndex(at.phrase, at.time);
      if (at && index !== null) ctx.editor.splitPhrase(at.phrase.id, at.time, index);
    },
  }),
  action('sliceAtPlayhead', {
    edits: true,
    perform: (ctx) => {
      const at = playheadInSelected(ctx);
      if (at) ctx.editor.slicePhrase(at.phrase.id, at.time);
    },
  }),
  action('mergePhrases', {
    edits: true,
    perform: withTargets((ids, ctx) => {
      const result = ctx.editor.mergePhrases(ids);
      if (!result.ok) ctx.notify(result.reason);
    }),
  }),
  action('roles', panel('roles')),
  action('movePrev', { edits: true, perform: moveBy(-1) }),
  action('moveNext', { edits: true, perform: moveBy(1) }),
  action('movePrevLarge', { edits: true, perform: moveBy(-10) }),
  action('moveNextLarge', { edits: true, perform: moveBy(10) }),
  action('resizeStartPrev', { edits: true, perform: resizeBy('start', -1) }),
  action('resizeStartNext', { edits: true, perform: resizeBy('start', 1) }),
  action('resizeEndPrev', { edits: true, perform: resizeBy('end', -1) }),
  action('resizeEndNext', { edits: true, perform: resizeBy('end', 1) }),
  action('selectPrevSplit', { perform: ({ editor }) => editor.selectPrevSegmentBoundary() }),
  action('selectNextSplit', { perform: ({ editor }) => editor.selectNextSegmentBoundary() }),
  action('cyclePhraseRoleNext', {
    edits: true,
    perform: withTargets((ids, { editor }) => editor.cyclePhrasesRole(ids, 'next')),
  }),
  action('cyclePhraseRolePrev', {
    edits: true,
    perform: withTargets((ids, { editor }) => editor.cyclePhrasesRole(ids, 'prev')),
  }),
  action('openRolePicker', {
    edits: true,
    perform: withTargets((_, ctx) => ctx.page.openRolePicker()),
  }),
  action('movePhraseTrackUp', { edits: true, perform: trackStep(-1) }),
  action('movePhraseTrackDown', { edits: true, perform: trackStep(1) }),
  ...Array.from({ length: 8 }, (_, i) =>
    action(`assignTrack${i + 1}`, {
      edits: true,
      perform: withTargets((ids, { editor }) => editor.assignPhrasesToTrack(ids, i)),
    }),
  ),
  ...Array.from({ length: 10 }, (_, i) =>
    action(`assignRole${i + 1}`, { edits: true, perform: assignRole(i) }),
  ),
  action('openSignPicker', { edits: true, perform: (ctx) => ctx.page.openSignPicker() }),
  action('formatBold', { edits: true, perform: styleToggle('isBold') }),
  action('formatItalic', { edits: true, perform: styleToggle('isItalic') }),
  action('formatUnderline', { edits: true, perform: styleToggle('hasUnderline') }),
  action('addLoop', { edits: true, perform: ({ editor }) => void editor.addLoopAtPlayhead() }),
  action('clearLoop', { perform: ({ editor }) => void (editor.activeLoopId = null) }),
  action('distributeTracks', {
    label: 'Optimiser la répartition…',
    edits: true,
    enabled: () => !adaptationView.active,
    perform: (ctx) => ctx.page.openDistribution(),
  }),
  // Lecture
  action('togglePlay', { repeat: false, perform: (ctx) => ctx.transport.togglePlay() }),
  action('toggleDictation', {
    repeat: false,
    edits: true,
    perform: (ctx) => ctx.page.toggleDictation(),
  }),
  action('cycleDictationRole', { perform: (ctx) => ctx.page.cycleDictationRole() }),
  // Collaboration
  action('collab.follow', { repeat: false, perform: (ctx) => ctx.page.toggleFollowing() }),
  action('collab.session.toggle', { repeat: false, perform: (ctx) => ctx.page.toggleSession() }),
  action('collab.call', { repeat: false, perform: (ctx) => ctx.page.summonEveryone() }),
  action('stop', {
    perform: (ctx) => {
      if (ctx.page.stopDictation()) return;
      if (ctx.editor.selectedSegmentBoundary) return ctx.editor.clearSegmentBoundarySelection();
      ctx.transport.pause();
      ctx.playhead.seekToTime(0);
    },
  }),
  action('playCue', {
    repeat: false,
    perform: (ctx) => {
      if (!ctx.editor.playCueWithRolls()) ctx.notify(NO_PHRASE);
    },
  }),
  action('speedDown', { perform: (ctx) => ctx.transport.stepSpeed(-1) }),
  action('speedUp', { perform: (ctx) => ctx.transport.stepSpeed(1) }),
  action('speedReset', { perform: (ctx) => ctx.transport.stepSpeed(0) }),
  // Navigation
  action('goToStart', { perform: (ctx) => void ctx.playhead.seekToTime(0) }),
  action('goToEnd', {
    perform: (ctx) => void ctx.playhead.seekToTime(ctx.editor.project?.timeline.totalDuration ?? 0),
  }),
  action('goToTimecode', { perform: (ctx) => ctx.page.openGoTo() }),
  action('newLine', {
    edits: true,
    perform: (ctx) => {
      const phrase = ctx.editor.addPhraseAtPlayhead();
      if (phrase) ctx.page.editPhrase(phrase.id);
    },
  }),
  action('duplicateLine', {
    edits: true,
    enabled: ({ editor }) => Boolean(editor.selectedPhrase) && !adaptationView.active,
    perform: withSelected((phrase, { editor }) => void editor.duplicatePhrase(phrase.id)),
  }),
  action('nextPhrase', { perform: ({ editor }) => void editor.selectNextPhraseInActiveRole() }),
  action('prevPhrase', { perform: ({ editor }) => void editor.selectPrevPhraseInActiveRole() }),
  action('nextBookmark', { perform: ({ editor }) => void editor.seekToNextBookmark() }),
  action('prevBookmark', { perform: ({ editor }) => void editor.seekToPrevBookmark() }),
  action('nextLoop', { perform: seekLoop(1) }),
  action('prevLoop', { perform: seekLoop(-1) }),
  action('cycleActiveTrack', { perform: ({ editor }) => editor.cycleActiveTrack(1) }),
  action('addBookmark', {
    edits: true,
    perform: ({ editor }) => void editor.addBookmarkAtPlayhead(),
  }),
  action('nudgeForward', { perform: (ctx) => void ctx.playhead.nudgePlayhead(1) }),
  action('nudgeBackward', { perform: (ctx) => void ctx.playhead.nudgePlayhead(-1) }),
  action('nudgeForwardFrame', { perform: (ctx) => void ctx.playhead.nudgePlayheadFrames(1) }),
  action('nudgeBackwardFrame', { perform: (ctx) => void ctx.playhead.nudgePlayheadFrames(-1) }),
  // Affichage
  action('zoomIn', { perform: (ctx) => void ctx.zoom.zoomTimelineIn(ZOOM_CLICK_STEPS) }),
  action('zoomOut', { perform: (ctx) => void ctx.zoom.zoomTimelineOut(ZOOM_CLICK_STEPS) }),
  action('zoomFit', { perform: (ctx) => ctx.page.zoomFit() }),
  action('togglePreviewFullscreen', {
    repeat: false,
    perform: (ctx) => ctx.page.toggleFullscreen(),
  }),
  action('enterEditMode', { perform: (ctx) => void ctx.page.setMode('edit') }),
  action('enterPreviewMode', {
    enabled: (ctx) => ctx.preview() || !ctx.page.videoProxyBusy(),
    perform: (ctx) => void ctx.page.setMode('preview'),
  }),
  action('panelDialogues', panel('dialogues')),
  action('panelRoles', panel('roles')),
  action('panelReperes', panel('reperes')),
  action('panelAudio', panel('audio')),
];

const REGISTRY = new Map(EDITOR_ACTIONS.map((a) => [a.id, a]));

export function editorAction(id: string): EditorAction | undefined {
  return REGISTRY.get(id);
}

/** Whether the action may run now: its own rule, and no edit in preview or read-only access. */
export function actionEnabled(action: EditorAction, ctx: EditorActionContext): boolean {
  if (action.edits && (ctx.preview() || ctx.editor.readOnly || !ctx.editor.project)) return false;
  return action.enabled ? action.enabled(ctx) : true;
}

/** Runs the action when enabled; false when it was not. */
export function runAction(id: string, ctx: EditorActionContext): boolean {
  const found = REGISTRY.get(id);
  if (!found || !actionEnabled(found, ctx)) return false;
  found.perform(ctx);
  return true;
}

/** Actions that also run while the focus is in a text field. */
const IN_TEXT = new Set(['save', 'saveAs']);

/**
 * The band editor's keys that still run while the adaptation workspace hides the band: file
 * and mode commands, markers, collaboration, and what moves the shared playhead, the transport
 * or the shared history (the adaptation's own keys are the workspace's). The others would act
 * on the hidden band.
 */
const ADAPTATION_KEYS = new Set([
  'new',
  'open',
  'save',
  'saveAs',
  'importVideo',
  'export',
  'goToTimecode',
  'enterEditMode',
  'enterPreviewMode',
  'togglePreviewFullscreen',
  'nextBookmark',
  'prevBookmark',
  'nextLoop',
  'prevLoop',
  'addBookmark',
  'addLoop',
  'clearLoop',
  'collab.follow',
  'collab.session.toggle',
  'collab.call',
  'undo',
  'redo',
  'togglePlay',
  'stop',
  'speedDown',
  'speedUp',
  'speedReset',
  'goToStart',
  'goToEnd',
  'nudgeForward',
  'nudgeBackward',
  'nudgeForwardFrame',
  'nudgeBackwardFrame',
]);

/** Whether the key of `id` reaches the band editor in the workspace shown now. */
export function keyInScope(id: string, adaptation: boolean): boolean {
  return !adaptation || ADAPTATION_KEYS.has(id);
}

/** The keyboard handlers of the band editor's edit view, in registry order. */
export function editorHandlers(ctx: EditorActionContext): ShortcutHandler[] {
  return EDITOR_ACTIONS.filter((a) => a.category !== null).map((a) => ({
    action: a.id,
    onTrigger: () => a.perform(ctx),
    enabled: () => keyInScope(a.id, adaptationView.active) && actionEnabled(a, ctx),
    repeat: a.repeat,
    allowInText: IN_TEXT.has(a.id) ? () => true : undefined,
  }));
}

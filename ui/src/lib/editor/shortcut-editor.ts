/* The shortcut editor's modes: which actions each lists, grouped as the editor shows them. */
import {
  SHORTCUTS,
  shortcutSearchText,
  type ShortcutCategory,
  type ShortcutDefinition,
} from './shortcuts';

export type ShortcutMode = 'Édition' | 'Adaptation' | 'Doublage';

const ADAPTATION_ACTIONS = new Set([
  'togglePlay',
  'stop',
  'playCue',
  'speedDown',
  'speedUp',
  'speedReset',
  'goToStart',
  'goToEnd',
  'goToTimecode',
  'nextPhrase',
  'prevPhrase',
  'nudgeForward',
  'nudgeBackward',
  'nudgeForwardFrame',
  'nudgeBackwardFrame',
  'zoomIn',
  'zoomOut',
  'zoomFit',
  'undo',
  'redo',
  'cut',
  'copy',
  'paste',
  'delete',
  'selectAll',
  'find',
  'editSelected',
  'newLine',
  'sliceAtPlayhead',
  'mergePhrases',
  'formatBold',
  'formatItalic',
  'formatUnderline',
]);

const GROUPS: Record<ShortcutMode, ShortcutCategory[]> = {
  Édition: ['Fichier', 'Édition', 'Lecture', 'Navigation', 'Affichage', 'Collaboration'],
  Adaptation: ['Adaptation', 'Lecture', 'Navigation', 'Édition', 'Affichage'],
  Doublage: ['Doublage', 'Fichier', 'Édition'],
};

function inMode(s: ShortcutDefinition, mode: ShortcutMode): boolean {
  if (mode === 'Édition') return s.category !== 'Adaptation' && s.category !== 'Doublage';
  if (mode === 'Adaptation') return s.category === 'Adaptation' || ADAPTATION_ACTIONS.has(s.id);
  return s.category === 'Doublage' || ['save', 'saveAs', 'undo'].includes(s.id);
}

/** The mode's actions by group, kept when the search matches label, category or binding. */
export function shortcutGroups(
  mode: ShortcutMode,
  search: string,
  bindingOf: (id: string) => string,
): { category: ShortcutCategory; shortcuts: ShortcutDefinition[] }[] {
  const needle = shortcutSearchText(search);
  const matches = (s: ShortcutDefinition) =>
    !needle ||
    [s.label, s.category, bindingOf(s.id)].some((text) =>
      shortcutSearchText(text).includes(needle),
    );
  return GROUPS[mode]
    .map((category) => ({
      category,
      shortcuts: SHORTCUTS.filter((s) => s.category === category && inMode(s, mode) && matches(s)),
    }))
    .filter((group) => group.shortcuts.length > 0);
}

/** The user's map without the bindings of one mode's actions. */
export function resetMode(
  user: Readonly<Record<string, string>>,
  mode: ShortcutMode,
): Record<string, string> {
  const ids = new Set(SHORTCUTS.filter((s) => inMode(s, mode)).map((s) => s.id));
  return Object.fromEntries(Object.entries(user).filter(([id]) => !ids.has(id)));
}

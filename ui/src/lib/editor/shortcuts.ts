/*
 * The keyboard shortcut table: every action with its French label, category and default keys
 * (the defaults assume a French AZERTY keyboard), the effective bindings and the conflict rule.
 */

export type ShortcutCategory =
  | 'Fichier'
  | 'Édition'
  | 'Lecture'
  | 'Navigation'
  | 'Affichage'
  | 'Adaptation'
  | 'Collaboration'
  | 'Doublage';

export type Platform = 'macos' | 'other';

export interface ShortcutDefinition {
  id: string;
  label: string;
  category: ShortcutCategory;
  defaults: { macos: string; other: string };
}

type Row = [id: string, label: string, macos: string, other?: string];

/** `other` defaults to the macOS key with ⌘ read as Ctrl and ⌥ as Alt. */
function otherKeys(macos: string): string {
  return macos.replace('⌘', 'Ctrl').replace('⌥', 'Alt');
}

function rows(category: ShortcutCategory, list: Row[]): ShortcutDefinition[] {
  return list.map(([id, label, macos, other]) => ({
    id,
    label,
    category,
    defaults: { macos, other: other ?? otherKeys(macos) },
  }));
}

const ROLE_KEYS = ['&', 'é', '"', "'", '(', '§', 'è', '!', 'ç', 'à'];
const OTHER_ROLE_KEYS = ['&', 'é', '"', "'", '(', '-', 'è', '_', 'ç', 'à'];

export const SHORTCUTS: readonly ShortcutDefinition[] = [
  ...rows('Fichier', [
    ['new', 'Nouveau projet', '⌘+N'],
    ['open', 'Ouvrir', '⌘+O'],
    ['save', 'Enregistrer', '⌘+S'],
    ['saveAs', 'Enregistrer sous', '⌘+⇧+S'],
    ['importVideo', 'Importer vidéo', '⌘+⇧+I'],
    ['export', 'Exporter', '⌘+⇧+E'],
  ]),
  ...rows('Édition', [
    ['undo', 'Annuler', '⌘+Z'],
    ['redo', 'Rétablir', '⌘+Y'],
    ['cut', 'Couper', '⌘+X'],
    ['copy', 'Copier', '⌘+C'],
    ['paste', 'Coller', '⌘+V'],
    ['delete', 'Supprimer', 'Suppr'],
    ['selectAll', 'Tout sélectionner', '⌘+A'],
    ['find', 'Rechercher', '⌘+F'],
    ['replace', 'Remplacer', '⌘+H'],
    ['editSelected', 'Éditer la réplique sélectionnée', '⇧+Entrée'],
    ['splitTool', 'Outil découpe', 'S'],
    ['splitAtCaret', 'Découper au curseur', '⌘+Entrée'],
    ['sliceAtPlayhead', 'Découpe de réplique', '⌥+S'],
    ['mergePhrases', 'Fusion de répliques', '⌥+M'],
    ['roles', 'Rôles', '⌘+R'],
    ['movePrev', 'Déplacer la réplique (−1 frame)', '⌥+←'],
    ['moveNext', 'Déplacer la réplique (+1 frame)', '⌥+→'],
    ['movePrevLarge', 'Déplacer la réplique (−10 frames)', '⇧+⌥+←'],
    ['moveNextLarge', 'Déplacer la réplique (+10 frames)', '⇧+⌥+→'],
    ['resizeStartPrev', 'Borne début (−1 frame)', '⌥+I'],
    ['resizeStartNext', 'Borne début (+1 frame)', '⌥+O'],
    ['resizeEndPrev', 'Borne fin (−1 frame)', '⌥+U'],
    ['resizeEndNext', 'Borne fin (+1 frame)', '⌥+P'],
    ['selectPrevSplit', 'Découpe précédente', '['],
    ['selectNextSplit', 'Découpe suivante', ']'],
    ['cyclePhraseRoleNext', 'Rôle suivant (réplique)', '⌥+R'],
    ['cyclePhraseRolePrev', 'Rôle précédent (réplique)', '⇧+⌥+R'],
    ['openRolePicker', 'Choisir un rôle (réplique)', 'R'],
    ['movePhraseTrackUp', 'Réplique : piste au-dessus', '⌥+↑'],
    ['movePhraseTrackDown', 'Réplique : piste en dessous', '⌥+↓'],
    ...ROLE_KEYS.slice(0, 8).map((key, i): Row => [
      `assignTrack${i + 1}`,
      `Réplique → piste ${i + 1}`,
      `⌥+${key}`,
      `Alt+${['&', 'é', '"', "'", '(', '-', 'è', '_'][i]}`,
    ]),
    ...ROLE_KEYS.map((key, i): Row => [
      `assignRole${i + 1}`,
      `Réplique → rôle ${i + 1}`,
      key,
      OTHER_ROLE_KEYS[i],
    ]),
    ['openSignPicker', 'Ouvrir le sélecteur de signe', ';'],
    ['formatBold', 'Gras (réplique)', '⌘+B'],
    ['formatItalic', 'Italique (réplique)', '⌘+I'],
    ['formatUnderline', 'Souligné (réplique)', '⌘+U'],
    ['addLoop', 'Ajouter une boucle au playhead', 'L'],
    ['clearLoop', 'Désactiver la boucle active', '⇧+L'],
  ]),
  ...rows('Lecture', [
    ['togglePlay', 'Lecture / Pause', 'Espace'],
    ['stop', 'Stop', 'Échap'],
    ['playCue', 'Jouer la réplique (avec pre/post-roll)', '⇧+Espace'],
    ['speedDown', 'Vitesse précédente', '⌥+J'],
    ['speedUp', 'Vitesse suivante', '⌥+L'],
    ['speedReset', 'Vitesse normale (×1)', '⌥+K'],
    ['toggleDictation', 'Démarrer ou arrêter la dictée', '⌥+D'],
    ['cycleDictationRole', 'Dictée : rôle suivant', '⇧+⌥+D'],
  ]),
  ...rows('Navigation', [
    ['goToStart', 'Aller au début', 'Home'],
    ['goToEnd', 'Aller à la fin', 'End'],
    ['goToTimecode', 'Aller au timecode', '⌘+G'],
    ['newLine', 'Nouvelle ligne', 'Entrée'],
    ['duplicateLine', 'Dupliquer la ligne', '⌘+D'],
    ['nextPhrase', 'Réplique suivante', '→'],
    ['prevPhrase', 'Réplique précédente', '←'],
    ['nextBookmark', 'Bookmark suivant', '⌘+→'],
    ['prevBookmark', 'Bookmark précédent', '⌘+←'],
    ['nextLoop', 'Boucle suivante', '⌘+⌥+→'],
    ['prevLoop', 'Boucle précédente', '⌘+⌥+←'],
    ['cycleActiveTrack', 'Piste active suivante', 'Tab'],
    ['addBookmark', 'Ajouter un signet', 'M'],
    ['nudgeForward', 'Avancer (1s)', '↓'],
    ['nudgeBackward', 'Reculer (1s)', '↑'],
    ['nudgeForwardFrame', 'Avancer (1 frame)', '⇧+↓'],
    ['nudgeBackwardFrame', 'Reculer (1 frame)', '⇧+↑'],
  ]),
  ...rows('Affichage', [
    ['zoomIn', 'Zoom avant', '⌘++'],
    ['zoomOut', 'Zoom arrière', '⌘+-'],
    ['zoomFit', 'Zoom adapté', '⌘+0'],
    ['togglePreviewFullscreen', 'Plein écran aperçu', 'F'],
    ['enterEditMode', 'Mode Édition', '⌘+E'],
    ['enterPreviewMode', 'Mode Aperçu', '⌘+P'],
    ['panelDialogues', 'Onglet Dialogues', '⌘+1'],
    ['panelRoles', 'Onglet Rôles', '⌘+2'],
    ['panelReperes', 'Onglet Repères', '⌘+3'],
    ['panelAudio', 'Onglet Audio', '⌘+4'],
  ]),
  ...rows('Adaptation', [
    ['adaptation.validateNext', 'Valider et passer à la suivante', '⌘+⇧+Entrée'],
    ['adaptation.nextPending', 'Prochaine réplique à adapter ou à revoir', '⌥+N'],
    ['adaptation.prevPending', 'Précédente réplique à adapter ou à revoir', '⌥+B'],
    ['adaptation.copySource', 'Copier le texte VO de la sélection', '⌘+⇧+C'],
    ['adaptation.toggleOverview', 'Basculer la vue d’ensemble', '⌥+V'],
  ]),
  ...rows('Collaboration', [
    ['collab.follow', 'Suivre / arrêter de suivre', '⇧+⌥+F'],
    ['collab.session.toggle', 'Démarrer / terminer la session', '⇧+⌥+S'],
    ['collab.call', 'Appeler tout le monde', '⇧+⌥+A'],
  ]),
  ...rows('Doublage', [
    ['dubbing.record', 'Enregistrer / arrêter la prise', 'R'],
    ['dubbing.retake', 'Refaire seulement cette réplique', '⇧+R'],
    ['dubbing.cancel', 'Annuler la prise ou le décompte', 'Échap'],
    ['dubbing.togglePlay', 'Lecture / pause du résultat', 'Espace'],
    ['dubbing.prevPhrase', 'Réplique précédente', '←'],
    ['dubbing.nextPhrase', 'Réplique suivante', '→'],
    ['dubbing.firstPhrase', 'Première réplique', 'Home'],
    ['dubbing.lastPhrase', 'Dernière réplique', 'End'],
    ['dubbing.nextUndubbed', 'Prochaine réplique sans prise', 'N'],
    ['dubbing.prevRole', 'Rôle précédent', '⇧+←'],
    ['dubbing.nextRole', 'Rôle suivant', '⇧+→'],
    ['dubbing.prevTake', 'Retenir la prise au-dessus', '↑'],
    ['dubbing.nextTake', 'Retenir la prise en dessous', '↓'],
    ['dubbing.soloTake', 'Écouter seule la prise retenue', 'P'],
    ['dubbing.deleteTake', 'Supprimer la prise (ou les marquées)', 'Suppr'],
    ['dubbing.clearPhrase', 'Effacer toutes les prises de la réplique', '⇧+Suppr'],
    ...ROLE_KEYS.slice(0, 9).map((key, i): Row => [
      `dubbing.take${i + 1}`,
      `Retenir la prise ${i + 1}`,
      key,
      OTHER_ROLE_KEYS[i],
    ]),
  ]),
];

const BY_ID = new Map(SHORTCUTS.map((s) => [s.id, s]));

export function shortcutById(id: string): ShortcutDefinition | undefined {
  return BY_ID.get(id);
}

// ——— scopes and bindings ———

export type ShortcutScope = 'edit' | 'dubbing';

const BOTH_SCOPES = new Set(['save', 'saveAs', 'undo']);

export function scopesOf(definition: ShortcutDefinition): ShortcutScope[] {
  if (definition.category === 'Doublage') return ['dubbing'];
  if (definition.category === 'Collaboration' || BOTH_SCOPES.has(definition.id)) {
    return ['edit', 'dubbing'];
  }
  return ['edit'];
}

/** The user's binding when present, else the default of the platform. */
export function effectiveBinding(
  id: string,
  user: Readonly<Record<string, string>>,
  platform: Platform,
): string {
  const own = user[id];
  if (typeof own === 'string' && own) return own;
  return BY_ID.get(id)?.defaults[platform] ?? '';
}

/** Old per-project binding entries that projects no longer carry. */
export function withoutLegacyProjectBindings(
  map: Readonly<Record<string, string>>,
): Record<string, string> {
  const dropped = /^(nextRole|prevRole|assignRole[1-9])$/;
  return Object.fromEntries(Object.entries(map).filter(([id]) => !dropped.test(id)));
}

/**
 * The actions whose effective binding equals `binding` and whose scopes meet those of `id`;
 * `id` itself excluded.
 */
export function conflictsOf(
  id: string,
  binding: string,
  user: Readonly<Record<string, string>>,
  platform: Platform,
): ShortcutDefinition[] {
  const own = BY_ID.get(id);
  if (!own || !binding) return [];
  const scopes = scopesOf(own);
  return SHORTCUTS.filter(
    (other) =>
      other.id !== id &&
      effectiveBinding(other.id, user, platform) === binding &&
      scopesOf(other).some((scope) => scopes.includes(scope)),
  );
}

/** Every pair of conflicting actions under the given bindings, each pair once. */
export function allConflicts(
  user: Readonly<Record<string, string>>,
  platform: Platform,
): [string, string][] {
  const pairs: [string, string][] = [];
  SHORTCUTS.forEach((a, i) => {
    const binding = effectiveBinding(a.id, user, platform);
    for (const b of SHORTCUTS.slice(i + 1)) {
      if (
        binding &&
        effectiveBinding(b.id, user, platform) === binding &&
        scopesOf(b).some((scope) => scopesOf(a).includes(scope))
      ) {
        pairs.push([a.id, b.id]);
      }
    }
  });
  return pairs;
}

// ——— key strings ———

/** What a key string is built from: the members of a keyboard event. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const NAMED_KEYS: Record<string, string> = {
  ' ': 'Espace',
  Enter: 'Entrée',
  Escape: 'Échap',
  Delete: 'Suppr',
  Backspace: 'Suppr',
  Home: 'Home',
  End: 'End',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
};

const LONE_KEYS = new Set([
  'Control',
  'Shift',
  'Alt',
  'AltGraph',
  'Meta',
  'OS',
  'CapsLock',
  'NumLock',
  'ScrollLock',
  'Dead',
  'Unidentified',
]);

/** The French layout's characters of the digit row, 0 to 9, as macOS names them with ⌥. */
const MAC_DIGIT_CHARACTERS = ['à', '&', 'é', '"', "'", '(', '§', 'è', '!', 'ç'];

/** Letters the AZERTY layout puts on other keys than QWERTY does. */
const AZERTY_LETTERS: Record<string, string> = {
  KeyQ: 'A',
  KeyW: 'Z',
  KeyA: 'Q',
  KeyZ: 'W',
  Semicolon: 'M',
};

const isAsciiLetter = (key: string) => /^[a-z]$/i.test(key);

/** The letter printed on the physical key, for the layout the defaults assume. */
function physicalLetter(code: string, layout: KeyboardLayout): string | null {
  if (layout === 'azerty' && AZERTY_LETTERS[code]) return AZERTY_LETTERS[code];
  const match = /^Key([A-Z])$/.exec(code);
  return match ? match[1] : null;
}

export type KeyboardLayout = 'azerty' | 'qwerty';

/**
 * The key name of a press. A letter is named by the character it produces, upper-cased, so that
 * Alt+M stays Alt+M on AZERTY (where that key's code is "Semicolon"); only when Alt turns the
 * letter into another character (macOS Option) is it named by its physical key.
 */
function keyName(press: KeyPress, platform: Platform, layout: KeyboardLayout): string | null {
  const { key, code } = press;
  if (!key || LONE_KEYS.has(key)) return null;
  if (NAMED_KEYS[key]) return NAMED_KEYS[key];
  if (isAsciiLetter(key)) return key.toUpperCase();
  if (press.altKey) {
    const letter = physicalLetter(code, layout);
    if (letter) return letter;
    const digit = /^Digit([0-9])$/.exec(code);
    if (digit && platform === 'macos') return MAC_DIGIT_CHARACTERS[Number(digit[1])];
  }
  return key;
}

function modifiers(press: KeyPress, platform: Platform, shift: boolean): string[] {
  if (platform === 'macos') {
    return [
      press.metaKey ? '⌘' : '',
      shift ? '⇧' : '',
      press.altKey ? '⌥' : '',
      press.ctrlKey ? '⌃' : '',
    ].filter(Boolean);
  }
  return [press.ctrlKey ? 'Ctrl' : '', shift ? '⇧' : '', press.altKey ? 'Alt' : ''].filter(Boolean);
}

/** A printable symbol whose Shift is already in the character (AZERTY digits, "+", "?"). */
function shiftInCharacter(press: KeyPress, name: string): boolean {
  return name.length === 1 && !NAMED_KEYS[press.key] && !isAsciiLetter(name);
}

/** The key string of a press, or null for a modifier or lock key alone. */
export function keyString(
  press: KeyPress,
  platform: Platform = 'other',
  layout: KeyboardLayout = 'azerty',
): string | null {
  const name = keyName(press, platform, layout);
  if (!name) return null;
  const shift = press.shiftKey && !shiftInCharacter(press, name);
  return [...modifiers(press, platform, shift), name].join('+');
}

/**
 * Every key string a press answers to: its own, then the same chord named by the digit of its
 * key when the layout puts a symbol there (Ctrl+1 on AZERTY produces "&"), and Ctrl+= for the
 * key that carries "+" without Shift (QWERTY's zoom in).
 */
export function keyStrings(
  press: KeyPress,
  platform: Platform = 'other',
  layout: KeyboardLayout = 'azerty',
): string[] {
  const own = keyString(press, platform, layout);
  if (!own) return [];
  const all = [own];
  const command = platform === 'macos' ? press.metaKey : press.ctrlKey;
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(press.code);
  if (command && digit && press.key !== digit[1]) {
    all.push(keyString({ ...press, key: digit[1], shiftKey: false }, platform, layout)!);
  }
  if (command && press.key === '=' && !press.shiftKey) {
    all.push(keyString({ ...press, key: '+' }, platform, layout)!);
  }
  return [...new Set(all)];
}

/** Search text of the shortcut editor: accents and case ignored, "+" read as a space. */
export function shortcutSearchText(text: string): string {
  return text
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/\+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

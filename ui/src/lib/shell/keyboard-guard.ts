/** Marks the native audio dialogs and menus, where Space and Tab keep their usual meaning. */
export const NATIVE_AUDIO_ATTRIBUTE = 'data-native-audio';

const TEXT_INPUT_TYPES = new Set([
  'text',
  'search',
  'email',
  'url',
  'tel',
  'password',
  'number',
  'date',
  'time',
  'datetime-local',
  'month',
  'week',
]);

/** Places where the user types or picks: the keys stay theirs. */
export function isTypingPlace(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(`[${NATIVE_AUDIO_ATTRIBUTE}]`)) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(target.type);
  return target instanceof HTMLElement && target.isContentEditable;
}

/** Whether the guard stops the key: Space and Tab belong to the workspaces' shortcuts. */
export function isGuardedKey(event: Pick<KeyboardEvent, 'key' | 'code' | 'target'>): boolean {
  const spaceOrTab = event.key === ' ' || event.code === 'Space' || event.key === 'Tab';
  return spaceOrTab && !isTypingPlace(event.target);
}

/**
 * Installs the guard on the document: outside typing places, Space does not press the focused
 * control and Tab does not move the focus. Returns the function that removes it.
 */
export function installKeyboardGuard(target: Document): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (isGuardedKey(event)) event.preventDefault();
  };
  // Space presses a button on key up: that default goes too.
  const onKeyUp = (event: KeyboardEvent) => {
    if (isGuardedKey(event) && event.key !== 'Tab') event.preventDefault();
  };
  target.addEventListener('keydown', onKeyDown, { capture: true });
  target.addEventListener('keyup', onKeyUp, { capture: true });
  return () => {
    target.removeEventListener('keydown', onKeyDown, { capture: true });
    target.removeEventListener('keyup', onKeyUp, { capture: true });
  };
}

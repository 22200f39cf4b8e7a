import { preferences } from '$lib/settings';
import { session } from '$lib/session/services';
import { ColourMemory } from './colours.svelte';
import { EditorStore } from './editor-store.svelte';
import { ShotDetection } from './shot-detection.svelte';

/*
 * The page's band editor, over the page's project session and preferences, connected to the
 * session so that opening, closing and saving a project reach its history.
 */

export const editor = new EditorStore({
  session,
  preferences: () => preferences.values,
});

editor.connect();

export const shotDetection = new ShotDetection(editor);

/** The colour picker's recent and saved colours, shared by every picker of the page. */
export const colourMemory = new ColourMemory();

// The history's length follows the preference as it changes.
$effect.root(() => {
  $effect(() => editor.history.setMaxSize(preferences.values.undoHistorySize));
});

import { PhraseEditing } from './phrase-editing.svelte';

/**
 * The band editor's store: every editing operation of the open project by name, each recording
 * one labelled history entry over the immutable document of the session.
 */
export class EditorStore extends PhraseEditing {}
